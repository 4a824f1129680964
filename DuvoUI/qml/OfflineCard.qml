import QtQuick

// A paired Mac that cannot be reached, with Retry.
QuietPanel {
    id: card
    required property var mac
    implicitHeight: Math.max(line.implicitHeight, retry.implicitHeight) + 20
    Item {
        width: parent.width
        height: Math.max(line.implicitHeight, retry.implicitHeight)
        Glyph { id: symbol; anchors.verticalCenter: parent.verticalCenter; name: "wifi.slash"; size: 13; color: look.secondary }
        Text {
            id: line
            anchors.left: symbol.right
            anchors.leftMargin: 10
            anchors.right: retry.left
            anchors.rightMargin: 10
            anchors.verticalCenter: parent.verticalCenter
            wrapMode: Text.WordWrap
            textFormat: Text.PlainText
            text: "Can\u2019t reach " + card.mac.name + ". Is Duvo running and \u201cShare this Mac\u201d on?"
            font.pixelSize: 12
            color: look.secondary
        }
        SmallButton {
            id: retry
            objectName: "retryButton"
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
            text: "Retry"
            onClicked: picker.retry(card.mac.id)
        }
    }
}
