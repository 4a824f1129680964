import QtQuick
import QtQuick.Controls.Basic

// An application's windows under its tile: pointer and keys choose one; Return or a click opens
// it, "Open All" opens every one.
Popup {
    id: list
    required property var mac
    required property var app
    property int selection: 0
    readonly property int count: app.windows.length

    width: 272
    padding: 8
    focus: true
    background: Rectangle {
        radius: 10
        color: look.board.popover
        border.width: 0.5
        border.color: look.board.hairStrong
    }
    onOpened: {
        selection = 0
        body.forceActiveFocus()
    }
    // A list that shrank while shown keeps its selection on a row.
    onCountChanged: selection = Math.max(0, Math.min(selection, count - 1))

    function openAt(index) {
        if (index < 0 || index >= count) return
        picker.openWindows(mac.id, [app.windows[index].id])
        close()
    }

    contentItem: FocusScope {
        id: body
        implicitHeight: column.implicitHeight
        Keys.onUpPressed: list.selection = Math.max(list.selection - 1, 0)
        Keys.onDownPressed: list.selection = Math.max(0, Math.min(list.selection + 1, list.count - 1))
        Keys.onReturnPressed: list.openAt(list.selection)
        Keys.onEnterPressed: list.openAt(list.selection)

        Column {
            id: column
            width: parent.width
            spacing: 2
            Row {
                leftPadding: 8
                rightPadding: 8
                topPadding: 4
                bottomPadding: 6
                spacing: 6
                Text { text: list.app.name; textFormat: Text.PlainText; font.pixelSize: 13; font.weight: Font.DemiBold; color: look.primary }
                Text {
                    anchors.baseline: parent.children[0].baseline
                    text: list.count + " windows on " + list.mac.name
                    textFormat: Text.PlainText
                    font.pixelSize: 11
                    color: look.secondary
                }
            }
            Repeater {
                model: list.app.windows
                delegate: Rectangle {
                    required property var modelData
                    required property int index
                    readonly property bool selected: list.selection === index
                    readonly property string detail: {
                        const parts = []
                        if (modelData.display) parts.push(modelData.display)
                        if (modelData.place) parts.push(modelData.place)
                        if (modelData.offStage) parts.push("Off stage")
                        return parts.join(" \u00b7 ")
                    }
                    objectName: "windowRow" + index
                    width: column.width
                    height: texts.implicitHeight + 12
                    radius: 10
                    color: selected ? look.selection : "transparent"
                    Glyph {
                        id: mark
                        x: 8
                        anchors.verticalCenter: parent.verticalCenter
                        name: modelData.isOpen ? "checkmark.circle.fill" : "macwindow"
                        size: 14
                        color: selected ? "white" : look.primary
                    }
                    Column {
                        id: texts
                        anchors.left: mark.right
                        anchors.leftMargin: 10
                        anchors.right: enter.left
                        anchors.verticalCenter: parent.verticalCenter
                        spacing: 1
                        Text {
                            width: parent.width
                            elide: Text.ElideRight
                            text: modelData.title.length > 0 ? modelData.title : list.app.name
                            textFormat: Text.PlainText
                            font.pixelSize: 13
                            color: selected ? "white" : look.primary
                        }
                        Text {
                            visible: detail.length > 0
                            text: detail
                            textFormat: Text.PlainText
                            font.pixelSize: 11
                            color: selected ? "white" : look.secondary
                        }
                    }
                    Text {
                        id: enter
                        anchors.right: parent.right
                        anchors.rightMargin: 8
                        anchors.verticalCenter: parent.verticalCenter
                        visible: selected
                        text: "\u21a9"
                        font.pixelSize: 11
                        color: "white"
                    }
                    MouseArea {
                        anchors.fill: parent
                        hoverEnabled: true
                        onEntered: list.selection = index
                        onClicked: list.openAt(index)
                    }
                }
            }
            Rectangle { x: 4; width: parent.width - 8; height: 0.5; color: look.board.hair }
            Item {
                width: parent.width
                height: openAll.implicitHeight + 2
                Text {
                    x: 4
                    anchors.verticalCenter: openAll.verticalCenter
                    text: "Ctrl-click the icon to open all"
                    font.pixelSize: 11
                    color: look.secondary
                }
                SmallButton {
                    id: openAll
                    objectName: "openAll"
                    y: 2
                    anchors.right: parent.right
                    anchors.rightMargin: 4
                    text: "Open All " + list.count
                    onClicked: {
                        picker.openWindows(list.mac.id, list.app.windows.map(w => w.id))
                        list.close()
                    }
                }
            }
        }
    }
}
