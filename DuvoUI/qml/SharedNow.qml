import QtQuick

// The windows of this Mac that viewers have open, one row each with the viewer's name and a
// button that stops sharing it; hidden while nothing is shared.
Column {
    id: list
    visible: picker.sharedNow.length > 0
    spacing: 8
    Rectangle { width: parent.width; height: 0.5; color: look.board.hair }
    Text {
        text: "Shared now"
        font.pixelSize: 11
        font.weight: Font.DemiBold
        color: look.secondary
    }
    Repeater {
        model: picker.sharedNow
        delegate: Item {
            required property var modelData
            objectName: "sharedRow"
            width: list.width
            height: 30
            AppIcon { id: sharedIcon; anchors.verticalCenter: parent.verticalCenter; bundleID: modelData.bundleID; name: modelData.app; size: 18 }
            Column {
                anchors.left: sharedIcon.right
                anchors.leftMargin: 8
                anchors.right: stop.left
                anchors.rightMargin: 8
                anchors.verticalCenter: parent.verticalCenter
                spacing: 1
                Text {
                    width: parent.width
                    elide: Text.ElideRight
                    textFormat: Text.StyledText
                    text: plainText(modelData.app) + "<font color=\"" + look.secondary + "\"> \u2192 " + plainText(modelData.viewer) + "</font>"
                    font.pixelSize: 12
                    color: look.primary
                    function plainText(value) { return value.replace(/&/g, "&amp;").replace(/</g, "&lt;").replace(/>/g, "&gt;") }
                }
                Text {
                    objectName: "sharedLine"
                    width: parent.width
                    elide: Text.ElideRight
                    text: modelData.line
                    textFormat: Text.PlainText
                    font.pixelSize: 11
                    color: look.secondary
                }
            }
            Rectangle {
                id: stop
                objectName: "stopSharingButton"
                anchors.right: parent.right
                anchors.verticalCenter: parent.verticalCenter
                width: 22
                height: 22
                radius: 11
                color: look.board.fill2
                Accessible.role: Accessible.Button
                Accessible.name: "Stop sharing " + modelData.app + " with " + modelData.viewer
                Glyph { anchors.centerIn: parent; name: "stop.fill"; size: 8; color: look.primary }
                MouseArea { anchors.fill: parent; onClicked: picker.stopSharing(modelData.id) }
            }
        }
    }
}
