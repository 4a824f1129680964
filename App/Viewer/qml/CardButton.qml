import QtQuick

// A small push button of the cards; the default one is drawn in the accent colour. Tab reaches
// it, and Space or Return presses it.
Rectangle {
    id: button
    required property string label
    property bool isDefault: false
    property color accent: "#007aff"
    signal clicked()

    width: caption.implicitWidth + 20
    height: 22
    radius: 6
    activeFocusOnTab: true
    border.width: activeFocus ? 2 : 0
    border.color: accent
    Accessible.role: Accessible.Button
    Accessible.name: label
    Accessible.onPressAction: button.clicked()
    Keys.onSpacePressed: button.clicked()
    Keys.onReturnPressed: button.clicked()
    Keys.onEnterPressed: button.clicked()
    color: isDefault ? accent : (theme.dark ? Qt.rgba(1, 1, 1, 0.16) : Qt.rgba(0, 0, 0, 0.07))

    Text {
        id: caption
        anchors.centerIn: parent
        text: button.label
        font.pixelSize: 11
        color: button.isDefault ? "white" : theme.text
    }

    MouseArea {
        anchors.fill: parent
        onClicked: button.clicked()
    }
}
