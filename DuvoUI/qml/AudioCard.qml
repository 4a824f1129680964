import QtQuick

// One sound row per online Mac; nothing at all when none is online.
Rectangle {
    id: card
    readonly property var online: picker.macs.filter(mac => mac.state === "online")
    visible: online.length > 0
    implicitHeight: visible ? rows.implicitHeight + 20 : 0
    radius: 14
    color: look.board.card
    Column {
        id: rows
        x: 12
        y: 10
        width: parent.width - 24
        spacing: 8
        Repeater {
            model: card.online
            delegate: MacAudioRow {
                required property var modelData
                width: rows.width
                mac: modelData
                showName: true
            }
        }
    }
}
