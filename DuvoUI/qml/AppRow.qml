import QtQuick

// An application of a remote Mac as a list row: a click opens its only window or unfolds its
// windows; Ctrl-click opens them all.
Column {
    id: row
    required property var mac
    required property var app
    property bool expanded: false
    property bool hovering: false
    readonly property int count: app.windows.length
    readonly property bool singleTitled: count === 1 && app.windows[0].title.length > 0
    readonly property bool openHere: app.windows.some(w => w.isOpen)

    function click(modifiers) {
        if (mac.state !== "online") return
        if (count === 1 || (modifiers & Qt.ControlModifier)) picker.openWindows(mac.id, app.windows.map(w => w.id))
        else expanded = !expanded
    }

    Rectangle {
        id: button
        objectName: "appRowButton"
        width: row.width
        height: row.singleTitled ? 42 : 36
        radius: 10
        color: row.hovering || row.expanded ? look.board.hover : "transparent"
        Glyph {
            id: chevron
            x: 8
            anchors.verticalCenter: parent.verticalCenter
            name: "chevron.right"
            size: 9
            color: look.tertiary
            rotation: row.expanded ? 90 : 0
            opacity: row.count > 1 ? 1 : 0
            Behavior on rotation { enabled: !look.reduceMotion; NumberAnimation { duration: 150; easing.type: Easing.OutQuad } }
        }
        AppIcon {
            id: icon
            anchors.left: chevron.right
            anchors.leftMargin: 10
            anchors.verticalCenter: parent.verticalCenter
            bundleID: row.app.bundleID
            name: row.app.name
            size: 24
        }
        Column {
            anchors.left: icon.right
            anchors.leftMargin: 10
            anchors.right: trailing.left
            anchors.rightMargin: 10
            anchors.verticalCenter: parent.verticalCenter
            spacing: 1
            Text { text: row.app.name; textFormat: Text.PlainText; font.pixelSize: 13; color: look.primary }
            Text {
                visible: row.singleTitled
                width: parent.width
                elide: Text.ElideRight
                text: row.singleTitled ? row.app.windows[0].title : ""
                textFormat: Text.PlainText
                font.pixelSize: 11
                color: look.secondary
            }
        }
        Row {
            id: trailing
            anchors.right: parent.right
            anchors.rightMargin: 8
            anchors.verticalCenter: parent.verticalCenter
            spacing: 10
            Glyph {
                anchors.verticalCenter: parent.verticalCenter
                visible: row.openHere
                name: "checkmark.circle.fill"
                size: 13
                color: look.accent(row.mac.accent)
            }
            Text {
                anchors.verticalCenter: parent.verticalCenter
                visible: row.count >= 2
                text: String(row.count)
                font.pixelSize: 11
                color: look.tertiary
            }
        }
        MouseArea {
            anchors.fill: parent
            hoverEnabled: true
            onEntered: row.hovering = true
            onExited: row.hovering = false
            onClicked: event => row.click(event.modifiers)
        }
    }
    Repeater {
        model: row.expanded ? row.app.windows : []
        delegate: Item {
            required property var modelData
            required property int index
            objectName: "windowSubRow" + index
            width: row.width
            height: 28
            Glyph {
                id: mark
                x: 52
                anchors.verticalCenter: parent.verticalCenter
                name: modelData.isOpen ? "checkmark.circle.fill" : "macwindow"
                size: 11
                color: look.secondary
            }
            Text {
                anchors.left: mark.right
                anchors.leftMargin: 8
                anchors.right: display.left
                anchors.rightMargin: 8
                anchors.verticalCenter: parent.verticalCenter
                elide: Text.ElideRight
                text: modelData.title.length > 0 ? modelData.title : row.app.name
                textFormat: Text.PlainText
                font.pixelSize: 12
                color: look.primary
            }
            Text {
                id: display
                anchors.right: parent.right
                anchors.rightMargin: 8
                anchors.verticalCenter: parent.verticalCenter
                text: modelData.display ? modelData.display : ""
                textFormat: Text.PlainText
                font.pixelSize: 11
                color: look.tertiary
            }
            MouseArea {
                anchors.fill: parent
                onClicked: picker.openWindows(row.mac.id, [modelData.id])
            }
        }
    }
}
