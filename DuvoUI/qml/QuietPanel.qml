import QtQuick

// The quiet panel of the cards and notes: padded content on the quaternary fill.
Rectangle {
    default property alias content: holder.data
    property real horizontal: 12
    property real vertical: 10

    implicitWidth: holder.childrenRect.width + 2 * horizontal
    implicitHeight: holder.childrenRect.height + 2 * vertical
    radius: 12
    color: look.quaternaryFill

    Item {
        id: holder
        x: parent.horizontal
        y: parent.vertical
        width: parent.width - 2 * parent.horizontal
        height: childrenRect.height
    }
}
