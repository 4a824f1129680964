import QtQuick

// The small plate behind the window's own buttons, so they stay readable over the picture.
Rectangle {
    width: 70
    height: 24
    radius: 12
    color: theme.dark ? Qt.rgba(40 / 255, 40 / 255, 44 / 255, 0.9) : Qt.rgba(246 / 255, 246 / 255, 248 / 255, 0.92)
    border.width: 0.5
    border.color: theme.dark ? Qt.rgba(1, 1, 1, 0.12) : Qt.rgba(0, 0, 0, 0.1)
}
