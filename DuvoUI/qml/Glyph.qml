import QtQuick

// A symbol of the application's symbol table ("image://symbol/<colour>/<name>"), tinted, in a
// square of `size` points. A name the table lacks draws nothing.
Image {
    property string name
    property color color: look.primary
    property real size: 13

    width: size
    height: size
    fillMode: Image.PreserveAspectFit
    smooth: true
    sourceSize: Qt.size(Math.ceil(size * 2), Math.ceil(size * 2))
    source: name.length > 0 ? "image://symbol/" + String(color).substring(1) + "/" + name : ""
}
