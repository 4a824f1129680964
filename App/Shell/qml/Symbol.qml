import QtQuick
import QtQuick.Window

// One symbol of the shared table, tinted, in a square of `size` points. A name the table
// lacks draws nothing. Needs the engine's symbol images (Symbols::install).
Image {
    id: symbol
    property string name
    property color color: "black"
    property real size: 16

    width: size
    height: size
    fillMode: Image.PreserveAspectFit
    smooth: true
    sourceSize: Qt.size(Math.ceil(size * Screen.devicePixelRatio), Math.ceil(size * Screen.devicePixelRatio))
    source: name.length > 0 ? "image://symbol/" + String(color).substring(1) + "/" + name : ""
}
