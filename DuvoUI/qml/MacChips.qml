import QtQuick

// A row of chips choosing which Mac a view shows: "all", then one per paired Mac. The caller owns
// the choice; a secondary click on a Mac's chip opens its menu.
Flickable {
    id: chips
    property string allTitle: "All Macs"
    property real height_: 28
    property string selected: ""  // empty: all Macs
    signal select(string id)

    implicitHeight: height_ + 2
    height: implicitHeight
    contentWidth: row.implicitWidth + 2
    contentHeight: height
    flickableDirection: Flickable.HorizontalFlick
    boundsBehavior: Flickable.StopAtBounds
    clip: false

    component Chip: Rectangle {
        id: chip
        property string chipID
        property bool on: chips.selected === chipID
        default property alias label: inner.data
        signal secondary()
        height: chips.height_
        width: inner.childrenRect.width + (chipID === "" ? 12 : 5) + 12
        radius: height / 2
        color: on ? look.board.chipOn : look.board.fill
        border.width: on ? 0.5 : 0
        border.color: look.board.hairStrong
        Accessible.role: Accessible.Button
        Accessible.selected: on
        Item {
            id: inner
            x: chip.chipID === "" ? 12 : 5
            height: parent.height
            width: childrenRect.width
        }
        MouseArea {
            anchors.fill: parent
            acceptedButtons: Qt.LeftButton | Qt.RightButton
            onClicked: mouse => {
                if (mouse.button === Qt.RightButton) chip.secondary()
                else chips.select(chip.chipID)
            }
        }
    }

    Row {
        id: row
        x: 1
        y: 1
        spacing: 6
        Chip {
            objectName: "chipAll"
            chipID: ""
            Text {
                anchors.verticalCenter: parent.verticalCenter
                text: chips.allTitle
                font.pixelSize: chips.height_ > 26 ? 13 : 12
                font.weight: Font.Medium
                color: look.primary
            }
        }
        Repeater {
            model: picker.macs
            delegate: Chip {
                id: macChip
                required property var modelData
                objectName: "chip-" + modelData.id
                chipID: modelData.id
                onSecondary: {
                    menuLoader.active = true
                    menuLoader.item.popup()
                }
                Row {
                    anchors.verticalCenter: parent.verticalCenter
                    spacing: 6
                    MacBadge {
                        anchors.verticalCenter: parent.verticalCenter
                        mac: macChip.modelData
                        size: chips.height_ - 10
                    }
                    Text {
                        anchors.verticalCenter: parent.verticalCenter
                        text: macChip.modelData.name
                        textFormat: Text.PlainText
                        font.pixelSize: chips.height_ > 26 ? 13 : 12
                        font.weight: Font.Medium
                        color: macChip.modelData.state === "offline" ? look.secondary : look.primary
                    }
                }
                Loader {
                    id: menuLoader
                    active: false
                    sourceComponent: MacMenu { mac: macChip.modelData }
                }
            }
        }
    }
}
