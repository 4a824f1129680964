import QtQuick
import QtQuick.Controls.Basic

// A small square icon button with an optional red "live" dot.
Rectangle {
    id: icon
    property string symbol
    property string label
    property string hint
    property bool live: false
    signal clicked()
    signal secondaryClicked()

    width: 26
    height: 26
    radius: 7
    Accessible.role: Accessible.Button
    Accessible.name: label

    Glyph { anchors.centerIn: parent; name: icon.symbol; size: 12; color: "white" }
    Rectangle {
        objectName: "liveDot"
        visible: icon.live
        width: 9
        height: 9
        radius: 4.5
        x: parent.width - width + 3
        y: -3
        color: look.red
        border.width: 1
        border.color: "white"
    }
    Loader {
        active: mouse.containsMouse
        sourceComponent: Hint {
            text: icon.hint
            visible: true
        }
    }
    MouseArea {
        id: mouse
        anchors.fill: parent
        hoverEnabled: true
        acceptedButtons: Qt.LeftButton | Qt.RightButton
        onClicked: event => event.button === Qt.RightButton ? icon.secondaryClicked() : icon.clicked()
    }
}
