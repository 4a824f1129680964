import QtQuick

// A full-width row of the popover's footer, lit under the pointer, with a key hint.
Rectangle {
    id: row
    property string title
    property string shortcut
    property bool hovering: false
    signal triggered()

    height: 26
    radius: 8
    color: hovering ? look.tertiaryFill : "transparent"
    Accessible.role: Accessible.MenuItem
    Accessible.name: title

    Text {
        x: 10
        anchors.verticalCenter: parent.verticalCenter
        text: row.title
        textFormat: Text.PlainText
        font.pixelSize: 13
        color: look.primary
    }
    Text {
        anchors.right: parent.right
        anchors.rightMargin: 10
        anchors.verticalCenter: parent.verticalCenter
        visible: row.shortcut.length > 0
        text: row.shortcut
        textFormat: Text.PlainText
        font.pixelSize: 13
        color: look.tertiary
    }
    MouseArea {
        anchors.fill: parent
        hoverEnabled: true
        onEntered: row.hovering = true
        onExited: row.hovering = false
        onClicked: row.triggered()
    }
}
