import QtQuick

// The capsule search box; it edits the model's search text directly.
Rectangle {
    id: field
    property string placeholder: "Search"
    property real fieldHeight: 32
    property bool showsShortcut: false
    property alias input: input

    implicitHeight: fieldHeight
    height: fieldHeight
    radius: height / 2
    color: look.board.fill
    border.width: 0.5
    border.color: look.board.hair

    Row {
        id: leading
        x: field.fieldHeight > 30 ? 12 : 11
        anchors.verticalCenter: parent.verticalCenter
        spacing: 7
        Glyph {
            anchors.verticalCenter: parent.verticalCenter
            name: "magnifyingglass"
            size: 12
            color: look.secondary
        }
    }
    TextInput {
        id: input
        objectName: "searchInput"
        anchors.left: leading.right
        anchors.leftMargin: 7
        anchors.right: trailing.left
        anchors.rightMargin: 7
        anchors.verticalCenter: parent.verticalCenter
        font.pixelSize: 13
        color: look.primary
        selectionColor: look.selection
        clip: true
        text: picker.query
        onTextEdited: picker.query = text
        Text {
            anchors.verticalCenter: parent.verticalCenter
            visible: input.text.length === 0
            text: field.placeholder
            font.pixelSize: 13
            color: look.tertiary
        }
    }
    Row {
        id: trailing
        anchors.right: parent.right
        anchors.rightMargin: field.fieldHeight > 30 ? 12 : 11
        anchors.verticalCenter: parent.verticalCenter
        spacing: 7
        Text {
            objectName: "shortcutHint"
            anchors.verticalCenter: parent.verticalCenter
            visible: field.showsShortcut && picker.query.length === 0
            text: "Ctrl+F"
            font.pixelSize: 11
            color: look.tertiary
        }
        Glyph {
            objectName: "clearButton"
            anchors.verticalCenter: parent.verticalCenter
            visible: picker.query.length > 0
            name: "xmark.circle.fill"
            size: 13
            color: look.tertiary
            Accessible.role: Accessible.Button
            Accessible.name: "Clear search"
            MouseArea {
                anchors.fill: parent
                onClicked: picker.query = ""
            }
        }
    }
}
