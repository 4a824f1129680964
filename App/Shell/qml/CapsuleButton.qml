import QtQuick

// A push button: plain (the default style) or prominent (filled with the accent colour),
// capsule-shaped or with small rounded corners, in the small, regular or large control size.
// With `stretch` its width follows the layout instead of its title. Tab reaches it, and Space or
// Return presses it.
Rectangle {
    id: button
    property string title
    property bool prominent: false
    property bool capsule: true
    property string controlSize: "regular"  // "small", "regular" or "large"
    property color accent: look.blue
    signal clicked()

    readonly property int fontSize: controlSize === "large" ? 13 : controlSize === "small" ? 11 : 13
    implicitHeight: controlSize === "large" ? 30 : controlSize === "small" ? 20 : 24
    implicitWidth: caption.implicitWidth + (controlSize === "large" ? 32 : controlSize === "small" ? 16 : 22)
    radius: capsule ? height / 2 : 6
    opacity: enabled ? 1 : 0.45
    color: prominent ? (area.pressed ? Qt.darker(accent, 1.15) : accent)
                     : (area.pressed ? Qt.darker(look.plainButton, 1.4) : look.plainButton)
    border.width: activeFocus ? 2 : prominent ? 0 : 0.5
    border.color: activeFocus ? (prominent ? Qt.lighter(accent, 1.5) : accent) : look.separator
    activeFocusOnTab: enabled
    Accessible.role: Accessible.Button
    Accessible.name: title
    Accessible.onPressAction: if (enabled) clicked()
    Keys.onSpacePressed: if (enabled) clicked()
    Keys.onReturnPressed: if (enabled) clicked()
    Keys.onEnterPressed: if (enabled) clicked()

    Look { id: look }

    Text {
        id: caption
        anchors.centerIn: parent
        width: Math.min(implicitWidth, parent.width - 12)
        elide: Text.ElideRight
        text: button.title
        font.pixelSize: button.fontSize
        font.weight: button.prominent ? Font.Medium : Font.Normal
        color: button.prominent ? "white" : look.text
    }

    MouseArea {
        id: area
        anchors.fill: parent
        enabled: button.enabled
        onClicked: button.clicked()
    }
}
