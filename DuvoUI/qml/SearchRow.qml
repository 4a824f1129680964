import QtQuick

// The shape both search result rows share: icon, two lines, trailing marks and the Mac's badge,
// 42 high with a hover background.
Rectangle {
    id: rowBase
    required property var mac
    property string bundleID
    property string appName
    property string firstLine
    property string secondLine
    property bool clickable: true
    default property alias trailing: marks.data
    property bool hovering: false
    signal activated()

    height: 42
    radius: 10
    color: hovering ? look.tertiaryFill : "transparent"
    opacity: clickable ? 1 : 0.6

    AppIcon {
        id: icon
        x: 8
        anchors.verticalCenter: parent.verticalCenter
        bundleID: rowBase.bundleID
        name: rowBase.appName
        size: 24
    }
    Column {
        anchors.left: icon.right
        anchors.leftMargin: 10
        anchors.right: marks.left
        anchors.rightMargin: 10
        anchors.verticalCenter: parent.verticalCenter
        spacing: 1
        Text { width: parent.width; elide: Text.ElideRight; text: rowBase.firstLine; textFormat: Text.PlainText; font.pixelSize: 13; color: look.primary }
        Text { width: parent.width; elide: Text.ElideRight; text: rowBase.secondLine; textFormat: Text.PlainText; font.pixelSize: 11; color: look.secondary }
    }
    Row {
        id: marks
        anchors.right: badge.left
        anchors.rightMargin: 10
        anchors.verticalCenter: parent.verticalCenter
        spacing: 10
    }
    MacBadge {
        id: badge
        anchors.right: parent.right
        anchors.rightMargin: 8
        anchors.verticalCenter: parent.verticalCenter
        mac: rowBase.mac
        size: 16
    }
    MouseArea {
        anchors.fill: parent
        hoverEnabled: true
        onEntered: rowBase.hovering = true
        onExited: rowBase.hovering = false
        onClicked: if (rowBase.clickable) rowBase.activated()
    }
}
