import QtQuick

// An application's square icon, from the picker model; drawn again when its own icon arrives.
Image {
    required property string bundleID
    property string name
    property real size: 52

    width: size
    height: size
    smooth: true
    mipmap: true
    fillMode: Image.Stretch
    sourceSize: Qt.size(Math.ceil(size * 2), Math.ceil(size * 2))
    source: picker.iconAddress(bundleID, picker.iconsArrived)
    Accessible.ignored: true
}
