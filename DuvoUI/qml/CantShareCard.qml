import QtQuick

// A paired Mac that lacks the permission to share its screen.
QuietPanel {
    id: card
    required property var mac
    implicitHeight: line.implicitHeight + 20
    Item {
        width: parent.width
        height: line.implicitHeight
        Glyph { id: symbol; name: "rectangle.dashed.badge.record"; size: 13; color: look.orange }
        Text {
            id: line
            anchors.left: symbol.right
            anchors.leftMargin: 10
            anchors.right: parent.right
            wrapMode: Text.WordWrap
            textFormat: Text.PlainText
            text: card.mac.name + " can\u2019t share windows yet. Someone at " + card.mac.name
                  + " needs to allow Screen Recording for Duvo."
            font.pixelSize: 12
            color: look.secondary
        }
    }
}
