import QtQuick

// A switch that shows `checked` and reports a turn through `toggled`; it never changes its own
// state, so it follows the model once the shell copies the new value back. Tab reaches it, and
// Space turns it.
Item {
    id: toggle
    property bool checked: false
    property bool mini: false
    property string label
    signal toggled(bool on)

    implicitWidth: mini ? 26 : 38
    implicitHeight: mini ? 15 : 22
    opacity: enabled ? 1 : 0.45
    Accessible.role: Accessible.CheckBox
    Accessible.name: label
    Accessible.checked: checked
    Accessible.onToggleAction: if (enabled) toggled(!checked)
    activeFocusOnTab: enabled
    Keys.onSpacePressed: if (enabled) toggled(!checked)

    Rectangle {
        anchors.fill: parent
        radius: height / 2
        color: toggle.checked ? look.blue : (look.dark ? Qt.rgba(1, 1, 1, 0.2) : Qt.rgba(0, 0, 0, 0.12))
        border.width: toggle.activeFocus ? 2 : 0
        border.color: Qt.lighter(look.blue, 1.4)
    }
    Rectangle {
        width: parent.height - 4
        height: width
        radius: width / 2
        y: 2
        x: toggle.checked ? parent.width - width - 2 : 2
        color: "white"
    }
    MouseArea {
        anchors.fill: parent
        onClicked: toggle.toggled(!toggle.checked)
    }
}
