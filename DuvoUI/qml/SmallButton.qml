import QtQuick

// A small push button of the cards and lists; `prominent` fills it with the accent blue. Tab
// reaches it, and Space or Return presses it.
Rectangle {
    id: button
    property string text
    property bool prominent: false
    property bool small: true
    signal clicked()

    implicitWidth: caption.implicitWidth + (small ? 16 : 24)
    implicitHeight: small ? 22 : 28
    radius: 6
    color: prominent ? look.blue : (look.dark ? Qt.rgba(1, 1, 1, 0.16) : Qt.rgba(0, 0, 0, 0.07))
    border.width: activeFocus ? 2 : prominent ? 0 : 0.5
    border.color: activeFocus ? (prominent ? Qt.lighter(look.blue, 1.5) : look.blue) : look.board.hairStrong
    opacity: enabled ? 1 : 0.45
    activeFocusOnTab: enabled
    Accessible.role: Accessible.Button
    Accessible.name: text
    Accessible.onPressAction: if (enabled) clicked()
    Keys.onSpacePressed: if (enabled) clicked()
    Keys.onReturnPressed: if (enabled) clicked()
    Keys.onEnterPressed: if (enabled) clicked()

    Text {
        id: caption
        anchors.centerIn: parent
        text: button.text
        font.pixelSize: button.small ? 11 : 13
        color: button.prominent ? "white" : look.primary
        textFormat: Text.PlainText
    }
    MouseArea {
        anchors.fill: parent
        onClicked: button.clicked()
    }
}
