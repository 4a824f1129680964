import QtQuick

// What opening a window off stage does on a Mac that uses Stage Manager.
QuietPanel {
    id: note
    required property var mac
    horizontal: 10
    vertical: 7
    radius: 10
    implicitHeight: line.implicitHeight + 14
    Item {
        width: parent.width
        height: line.implicitHeight
        Glyph { id: symbol; name: "rectangle.stack"; size: 11; color: look.secondary }
        Text {
            id: line
            anchors.left: symbol.right
            anchors.leftMargin: 8
            anchors.right: parent.right
            wrapMode: Text.WordWrap
            textFormat: Text.PlainText
            text: note.mac.name + " uses Stage Manager. A window off stage opens on a stage of its own there; the stage on "
                  + note.mac.name + "\u2019s screen stays as it is."
            font.pixelSize: 11
            color: look.secondary
        }
    }
}
