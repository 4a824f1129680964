import QtQuick
import QtQuick.Controls.Basic

// An application without windows on a Mac, as a list row that launches it.
Rectangle {
    id: row
    required property var mac
    required property var app
    property bool hovering: false

    height: 36
    radius: 10
    color: hovering ? look.board.hover : "transparent"
    Accessible.role: Accessible.Button
    Accessible.name: "Open " + app.name + " on " + mac.name

    AppIcon {
        id: icon
        x: 8 + 10 + 10
        anchors.verticalCenter: parent.verticalCenter
        bundleID: row.app.bundleID
        name: row.app.name
        size: 24
    }
    Text {
        anchors.left: icon.right
        anchors.leftMargin: 10
        anchors.right: trailing.left
        anchors.verticalCenter: parent.verticalCenter
        elide: Text.ElideRight
        text: row.app.name
        textFormat: Text.PlainText
        font.pixelSize: 13
        color: look.primary
    }
    Row {
        id: trailing
        anchors.right: parent.right
        anchors.rightMargin: 8
        anchors.verticalCenter: parent.verticalCenter
        spacing: 10
        visible: row.app.launching
        Text { anchors.verticalCenter: parent.verticalCenter; text: "Opening\u2026"; font.pixelSize: 11; color: look.secondary }
        BusyIndicator { running: parent.visible; width: 16; height: 16 }
    }
    MouseArea {
        anchors.fill: parent
        hoverEnabled: true
        onEntered: row.hovering = true
        onExited: row.hovering = false
        onClicked: if (!row.app.launching) picker.launch(row.mac.id, row.app.bundleID)
    }
}
