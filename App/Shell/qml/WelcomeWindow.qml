import QtQuick

// Stands in until the window's own view is built.
Rectangle {
    implicitWidth: 360
    implicitHeight: 240
    color: "#f5f5f7"
    Text {
        anchors.centerIn: parent
        text: "Welcome to Duvo"
        color: "#1d1d1f"
    }
}
