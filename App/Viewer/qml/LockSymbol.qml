import QtQuick

// A closed padlock, drawn: a shackle over a body.
Item {
    width: 18
    height: 22

    Rectangle {
        x: 3; y: 0
        width: 12; height: 14; radius: 6
        color: "transparent"
        border.width: 2
        border.color: theme.secondaryText
    }
    Rectangle {
        x: 0; y: 9
        width: 18; height: 13; radius: 3
        color: theme.secondaryText
    }
}
