import QtQuick
import QtQuick.Controls.Basic

// An application of a remote Mac as an icon tile: a click opens its only window or lists its
// windows; Ctrl-click opens them all (window managers keep Alt-click for moving windows).
Item {
    id: tile
    required property var mac
    required property var app
    property real iconSize: 52
    property bool hovering: false
    readonly property int count: app.windows.length
    readonly property bool onStage: app.windows.some(w => !w.offStage)
    readonly property string dockKey: app.macID + "/" + app.bundleID
    readonly property bool enabledTile: mac.state === "online"
    readonly property string hint: {
        if (!onStage) return "Off stage on " + mac.name + "; it opens on a stage of its own there, and the stage there stays as it is"
        const first = app.windows.find(w => !w.offStage)
        return count === 1 ? first.title : count + " windows"
    }

    implicitHeight: column.implicitHeight + 10
    Accessible.role: Accessible.Button
    Accessible.name: app.name + ", " + count + (count === 1 ? " window" : " windows")

    function click(modifiers) {
        if (!enabledTile) return
        if ((modifiers & Qt.ControlModifier) || count === 1) picker.openWindows(mac.id, app.windows.map(w => w.id))
        else {
            listLoader.active = true
            listLoader.item.open()
        }
    }

    Rectangle {
        anchors.fill: parent
        radius: 12
        color: tile.hovering || (listLoader.item && listLoader.item.opened) ? look.board.hover : "transparent"
        Behavior on color { ColorAnimation { duration: 120; easing.type: Easing.OutQuad } }
    }
    Column {
        id: column
        y: 6
        width: parent.width
        spacing: 5
        scale: mouse.pressed && !look.reduceMotion ? 0.96 : 1
        AppIcon {
            objectName: "tileIcon"
            anchors.horizontalCenter: parent.horizontalCenter
            bundleID: tile.app.bundleID
            name: tile.app.name
            size: tile.iconSize
            opacity: tile.onStage ? 1 : 0.55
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
        Row {
            anchors.horizontalCenter: parent.horizontalCenter
            height: 4
            spacing: 3
            Repeater {
                model: tile.app.windows.slice(0, 3)
                delegate: Rectangle {
                    required property var modelData
                    width: 4
                    height: 4
                    radius: 2
                    color: modelData.isOpen ? look.accent(tile.mac.accent) : look.secondary
                }
            }
        }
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
            else tile.click(event.modifiers)
        }
    }
    // The hint, the window list and the menu are made when first wanted: a grid holds hundreds
    // of tiles, and the window lists arrive every few seconds.
    Loader {
        active: mouse.containsMouse
        sourceComponent: Hint {
            text: tile.hint
            visible: !(listLoader.item && listLoader.item.opened)
        }
    }
    Loader {
        id: listLoader
        objectName: "windowListLoader"
        active: false
        y: tile.height
        sourceComponent: WindowList {
            mac: tile.mac
            app: tile.app
            x: (tile.width - width) / 2
        }
    }
    Loader {
        id: menuLoader
        active: false
        sourceComponent: Menu {
        MenuItem {
            // Read when the menu is built: the shell updates `inDock` afterwards.
            readonly property bool inDock: picker.inDock.indexOf(tile.dockKey) >= 0
            text: inDock ? "Remove from Dock" : "Add to Dock"
            onTriggered: picker.dock(tile.mac.id, tile.app.bundleID, tile.app.name, !inDock)
        }
        }
    }
}
