import QtQuick

// The heading line of a Mac's section: accent bar, name, view-only mark, meta line, options.
Item {
    id: header
    required property var mac

    readonly property string meta: {
        if (mac.state === "connecting") return "Connecting\u2026"
        if (mac.state === "offline") return "Offline"
        const parts = []
        if (mac.model !== undefined && mac.model !== null) parts.push(mac.model)
        // A latency that is not finite reaches here as none and is left out.
        if (mac.latency !== undefined && mac.latency !== null)
            parts.push(String(Math.sign(mac.latency) * Math.round(Math.abs(mac.latency))) + " ms")
        return parts.join(" \u00b7 ")
    }

    implicitHeight: 24
    height: 24

    Row {
        id: leading
        x: 4
        anchors.verticalCenter: parent.verticalCenter
        spacing: 8
        Rectangle {
            anchors.verticalCenter: parent.verticalCenter
            width: 4
            height: 16
            radius: 2
            color: look.accent(header.mac.accent)
            opacity: header.mac.state === "offline" ? 0.5 : 1
        }
        Text {
            anchors.verticalCenter: parent.verticalCenter
            text: header.mac.name
            textFormat: Text.PlainText
            font.pixelSize: 15
            font.bold: true
            color: header.mac.state === "offline" ? look.secondary : look.primary
        }
        Rectangle {
            objectName: "viewOnlyMark"
            anchors.verticalCenter: parent.verticalCenter
            visible: header.mac.viewOnly && header.mac.state === "online"
            height: 18
            width: viewOnly.implicitWidth + 14
            radius: 9
            color: look.tertiaryFill
            Row {
                id: viewOnly
                anchors.centerIn: parent
                spacing: 4
                Glyph { anchors.verticalCenter: parent.verticalCenter; name: "eye"; size: 11; color: look.secondary }
                Text { text: "View only"; font.pixelSize: 11; color: look.secondary }
            }
        }
    }
    Row {
        anchors.right: parent.right
        anchors.rightMargin: 4
        anchors.verticalCenter: parent.verticalCenter
        spacing: 8
        Text {
            objectName: "meta"
            anchors.verticalCenter: parent.verticalCenter
            text: header.meta
            textFormat: Text.PlainText
            font.pixelSize: 11
            color: look.tertiary
        }
        Glyph {
            anchors.verticalCenter: parent.verticalCenter
            name: "ellipsis.circle"
            size: 13
            color: look.secondary
            Accessible.role: Accessible.Button
            Accessible.name: "Options for " + header.mac.name
            MouseArea {
                anchors.fill: parent
                onClicked: header.showMenu()
            }
        }
    }
    MouseArea {
        anchors.fill: parent
        z: -1
        acceptedButtons: Qt.RightButton
        onClicked: header.showMenu()
    }
    function showMenu() {
        menuLoader.active = true
        menuLoader.item.popup()
    }
    Loader {
        id: menuLoader
        active: false
        sourceComponent: MacMenu { mac: header.mac }
    }
}
