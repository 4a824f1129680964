import QtQuick

// The floating panels' ground: the regular glass material in a rounded rectangle.
Rectangle {
    Look { id: look }
    color: look.glass
    border.width: 0.5
    border.color: look.glassEdge
    antialiasing: true
}
