import QtQuick

// The product wordmark: one line, a light run then a bold one on a shared baseline, read as
// one word.
Row {
    id: signature
    property real size: 20
    property color colour: "white"
    Accessible.role: Accessible.StaticText
    Accessible.name: "duvo"

    Text {
        id: first
        text: "du"
        font.pixelSize: signature.size
        font.weight: Font.Light
        color: signature.colour
        Accessible.ignored: true
    }
    Text {
        anchors.baseline: first.baseline
        text: "vo"
        font.pixelSize: signature.size
        font.bold: true
        color: signature.colour
        Accessible.ignored: true
    }
}
