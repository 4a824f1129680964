import QtQuick

// A checkbox-style toggle: the box, then whatever the caller puts in `label`'s place. The
// whole row toggles. Tab reaches it, and Space toggles it.
Item {
    id: toggle
    property bool checked: true
    default property alias label: holder.data
    Accessible.role: Accessible.CheckBox
    Accessible.checkable: true
    Accessible.checked: checked
    Accessible.onToggleAction: checked = !checked
    activeFocusOnTab: enabled
    Keys.onSpacePressed: checked = !checked

    Look { id: look }

    Rectangle {
        id: box
        anchors.verticalCenter: parent.verticalCenter
        width: 14
        height: 14
        radius: 3.5
        color: toggle.checked ? look.blue : look.ground
        border.width: toggle.activeFocus ? 2 : toggle.checked ? 0 : 0.5
        border.color: toggle.activeFocus ? Qt.lighter(look.blue, 1.4) : look.secondary
        Symbol {
            anchors.centerIn: parent
            visible: toggle.checked
            name: "checkmark"
            color: "white"
            size: 10
        }
    }
    Item {
        id: holder
        anchors.left: box.right
        anchors.leftMargin: 8
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.bottom: parent.bottom
    }
    MouseArea {
        anchors.fill: parent
        onClicked: toggle.checked = !toggle.checked
    }
}
