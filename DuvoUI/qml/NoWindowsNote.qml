import QtQuick

// A Mac still connecting, or without a window to open.
Text {
    required property var mac
    leftPadding: 8
    rightPadding: 8
    topPadding: 6
    bottomPadding: 6
    wrapMode: Text.WordWrap
    textFormat: Text.PlainText
    text: mac.state === "connecting" ? "Connecting to " + mac.name + "\u2026" : "No windows to open on " + mac.name + "."
    font.pixelSize: 12
    color: look.secondary
}
