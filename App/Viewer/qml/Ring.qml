import QtQuick

// The ring along the inside of the picture: a 1.5 pt line whose outer edge follows a 16 pt
// rounded rectangle. It never takes the pointer.
Rectangle {
    id: shape
    required property QtObject ring

    color: "transparent"
    radius: 16
    border.width: 1.5
    border.color: ring.stroke
    opacity: ring.opacity

    SequentialAnimation on opacity {
        running: shape.ring.breathing
        loops: Animation.Infinite
        NumberAnimation { from: 0.45; to: 1; duration: 1200; easing.type: Easing.InOutQuad }
        NumberAnimation { from: 1; to: 0.45; duration: 1200; easing.type: Easing.InOutQuad }
        onRunningChanged: if (!running) shape.opacity = Qt.binding(() => shape.ring.opacity)
    }
}
