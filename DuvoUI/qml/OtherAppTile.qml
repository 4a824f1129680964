import QtQuick
import QtQuick.Controls.Basic

// An application without windows on a Mac, as a tile that launches it.
Item {
    id: tile
    required property var mac
    required property var app
    property real iconSize: 52
    property bool hovering: false
    readonly property string dockKey: mac.id + "/" + app.bundleID

    implicitHeight: column.implicitHeight + 10
    Accessible.role: Accessible.Button
    Accessible.name: "Open " + app.name + " on " + mac.name

    Rectangle {
        anchors.fill: parent
        radius: 12
        color: tile.hovering ? look.board.hover : "transparent"
        Behavior on color { enabled: !look.reduceMotion; ColorAnimation { duration: 120; easing.type: Easing.OutQuad } }
    }
    Column {
        id: column
        y: 6
        width: parent.width
        spacing: 5
        scale: mouse.pressed && !look.reduceMotion ? 0.96 : 1
        Item {
            anchors.horizontalCenter: parent.horizontalCenter
            width: tile.iconSize
            height: tile.iconSize
            AppIcon {
                bundleID: tile.app.bundleID
                name: tile.app.name
                size: tile.iconSize
                opacity: tile.app.launching ? 0.4 : 1
            }
            BusyIndicator {
                anchors.centerIn: parent
                visible: tile.app.launching
                running: visible
                width: 18
                height: 18
            }
        }
        Text {
            anchors.horizontalCenter: parent.horizontalCenter
            width: Math.min(implicitWidth, tile.iconSize + 14)
            elide: Text.ElideRight
            text: tile.app.name
            textFormat: Text.PlainText
            font.pixelSize: 11
            color: look.primary
        }
        Item { width: 1; height: 4 }
    }
    MouseArea {
        id: mouse
        anchors.fill: parent
        hoverEnabled: true
        acceptedButtons: Qt.LeftButton | Qt.RightButton
        onEntered: tile.hovering = true
        onExited: tile.hovering = false
        onClicked: event => {
            if (event.button === Qt.RightButton) {
                menuLoader.active = true
                menuLoader.item.popup()
            }
            else if (!tile.app.launching) picker.launch(tile.mac.id, tile.app.bundleID)
        }
    }
    Loader {
        active: mouse.containsMouse
        sourceComponent: Hint {
        visible: true
        text: tile.app.launching ? "Opening " + tile.app.name + " on " + tile.mac.name + "\u2026"
                                 : tile.app.name + " isn\u2019t open on " + tile.mac.name + ". Click to open it."
        }
    }
    Loader {
        id: menuLoader
        active: false
        sourceComponent: Menu {
        MenuItem {
            readonly property bool inDock: picker.inDock.indexOf(tile.dockKey) >= 0
            text: inDock ? "Remove from Dock" : "Add to Dock"
            onTriggered: picker.dock(tile.mac.id, tile.app.bundleID, tile.app.name, !inDock)
        }
        }
    }
}
