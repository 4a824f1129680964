import QtQuick
import QtQuick.Controls.Basic

// A Mac's options: its colour, Reconnect, Forget. The callbacks are read from the model when an
// entry is chosen.
Menu {
    id: menu
    required property var mac

    Menu {
        title: "Colour"
        Repeater {
            model: look.paletteCount
            delegate: MenuItem {
                required property int index
                text: look.accentName(index)
                checkable: true
                // The stored index itself: an accent outside the palette marks no entry.
                checked: menu.mac !== undefined && menu.mac.accent === index
                onTriggered: picker.setColour(menu.mac.id, index)
            }
        }
    }
    MenuItem {
        text: "Reconnect"
        onTriggered: picker.retry(menu.mac.id)
    }
    MenuSeparator {}
    PlainMenuItem {
        objectName: "forgetItem"
        text: "Forget " + (menu.mac ? menu.mac.name : "") + "\u2026"
        titleColour: look.red
        onTriggered: picker.forget(menu.mac.id)
    }
}
