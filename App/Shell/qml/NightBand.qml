import QtQuick
import QtQuick.Shapes

// The dark blue band at the top of the welcome and About windows. What it holds draws as in
// the dark appearance whatever the system's is.
Item {
    id: band
    default property alias content: holder.data
    readonly property color night: Qt.rgba(43 / 255, 47 / 255, 143 / 255, 1)
    readonly property color nightDeep: Qt.rgba(11 / 255, 12 / 255, 42 / 255, 1)

    implicitHeight: holder.childrenRect.height

    Shape {
        anchors.fill: parent
        ShapePath {
            strokeWidth: -1
            fillGradient: LinearGradient {
                x1: band.width * 0.4; y1: 0
                x2: band.width * 0.6; y2: band.height
                GradientStop { position: 0; color: band.night }
                GradientStop { position: 1; color: band.nightDeep }
            }
            PathLine { x: band.width; y: 0 }
            PathLine { x: band.width; y: band.height }
            PathLine { x: 0; y: band.height }
            PathLine { x: 0; y: 0 }
        }
    }
    Item {
        id: holder
        width: parent.width
        height: parent.height
    }
}
