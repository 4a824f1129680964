import QtQuick

// A label drawn as a coloured dot before its title.
Row {
    property string title
    property color color: "green"
    spacing: 5
    Look { id: look }
    Rectangle {
        anchors.verticalCenter: parent.verticalCenter
        width: 8
        height: 8
        radius: 4
        color: parent.color
    }
    Text {
        anchors.verticalCenter: parent.verticalCenter
        text: parent.title
        font.pixelSize: 12
        color: look.secondary
    }
}
