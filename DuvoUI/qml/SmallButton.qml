import QtQuick

// A small push button of the cards and lists; `prominent` fills it with the accent blue.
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
    border.width: prominent ? 0 : 0.5
    border.color: look.board.hairStrong
    opacity: enabled ? 1 : 0.45
    Accessible.role: Accessible.Button
    Accessible.name: text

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
