import QtQuick

// A Mac's initial in its accent's ink on a circle of its accent.
Rectangle {
    required property var mac
    property real size: 18

    width: size
    height: size
    radius: size / 2
    color: look.accent(mac.accent)
    opacity: mac.state === "offline" ? 0.55 : 1

    Text {
        anchors.centerIn: parent
        text: mac.initial
        textFormat: Text.PlainText
        font.pixelSize: size * 0.56
        font.bold: true
        color: look.ink(mac.accent)
    }
}
