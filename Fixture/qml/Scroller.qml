import QtQuick

// The fixture's scroll view: a long page that overshoots its top edge and springs back.
Flickable {
    id: page
    objectName: "page"
    clip: true
    contentWidth: width
    contentHeight: 6000
    flickableDirection: Flickable.VerticalFlick
    boundsBehavior: Flickable.DragAndOvershootBounds
    boundsMovement: Flickable.FollowBoundsBehavior

    Rectangle {
        anchors.fill: parent
        color: "#f4f1ea"
    }
    Column {
        Repeater {
            model: 150
            Rectangle {
                width: page.width
                height: 40
                color: index % 2 ? "#dfe6ee" : "#c7d3e0"
                Text {
                    anchors.verticalCenter: parent.verticalCenter
                    x: 10
                    text: "Line " + (index + 1)
                    color: "#223"
                }
            }
        }
    }
}
