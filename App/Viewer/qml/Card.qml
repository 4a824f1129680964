import QtQuick

// The shared card of the locked and the lost/offline states: content stacked and centred,
// 16 pt margins, at most 280 pt wide, on glass with 16 pt rounded corners.
Rectangle {
    id: card
    default property alias content: column.data

    width: Math.min(280, parent ? parent.width - 32 : 280)
    height: column.implicitHeight + 32
    radius: 16
    color: theme.glass
    border.width: 0.5
    border.color: theme.dark ? Qt.rgba(1, 1, 1, 0.12) : Qt.rgba(0, 0, 0, 0.1)

    Column {
        id: column
        anchors.centerIn: parent
        width: card.width - 32
        spacing: 6
    }
}
