import QtQuick
import QtQuick.Controls.Basic

// A menu entry whose title is always plain text: it may hold a name from the other Mac.
MenuItem {
    id: item
    property color titleColour: look.primary
    contentItem: Text {
        leftPadding: item.checkable ? item.indicator.width + item.spacing : 0
        text: item.text
        textFormat: Text.PlainText
        font: item.font
        color: item.titleColour
        elide: Text.ElideRight
        verticalAlignment: Text.AlignVCenter
    }
}
