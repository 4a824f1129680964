import QtQuick
import QtQuick.Controls.Basic

// A tooltip whose text is always plain: names from the other Mac are never read as markup.
ToolTip {
    id: hint
    delay: 800
    contentItem: Text {
        text: hint.text
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        font.pixelSize: 11
        color: look.primary
    }
    background: Rectangle {
        radius: 6
        color: look.board.popover
        border.width: 0.5
        border.color: look.board.hairStrong
    }
}
