import QtQuick

// A paired Mac whose screen is locked, with the way to unlock it from here where it serves VNC.
QuietPanel {
    id: card
    required property var mac
    implicitHeight: column.implicitHeight + 20
    Column {
        id: column
        width: parent.width
        spacing: 8
        Item {
            width: parent.width
            height: line.implicitHeight
            Glyph { id: symbol; name: "lock.fill"; size: 13; color: look.secondary }
            Text {
                id: line
                anchors.left: symbol.right
                anchors.leftMargin: 10
                anchors.right: parent.right
                wrapMode: Text.WordWrap
                textFormat: Text.PlainText
                text: card.mac.name + " is locked. Its windows can be opened once it is unlocked"
                      + (card.mac.canUnlock ? ", there or over its VNC server." : " there.")
                font.pixelSize: 12
                color: look.secondary
            }
        }
        SmallButton {
            objectName: "unlockButton"
            visible: card.mac.canUnlock === true
            x: 26
            text: "Unlock over VNC\u2026"
            onClicked: picker.unlock(card.mac.id)
        }
    }
}
