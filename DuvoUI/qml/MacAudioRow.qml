import QtQuick
import QtQuick.Controls.Basic

// One Mac's sound button, volume slider and microphone button (right-click chooses the input).
Row {
    id: row
    required property var mac
    property bool showName: false
    readonly property string inputName: {
        if (mac.microphone === undefined || mac.microphone === null) return ""
        const found = picker.inputs.find(input => input.uid === mac.microphone)
        return found ? found.name : ""
    }
    readonly property bool soundOff: mac.sound === undefined || mac.sound === null
    readonly property bool micOn: mac.microphone !== undefined && mac.microphone !== null

    spacing: 8
    height: 26

    Rectangle {
        visible: row.showName
        anchors.verticalCenter: parent.verticalCenter
        width: 9
        height: 9
        radius: 4.5
        color: look.accent(row.mac.accent)
    }
    Text {
        visible: row.showName
        anchors.verticalCenter: parent.verticalCenter
        width: row.showName ? row.width - 9 - 26 - 84 - 26 - 4 * 8 - 4 : 0
        elide: Text.ElideMiddle
        text: row.mac.name
        textFormat: Text.PlainText
        font.pixelSize: 12
        color: look.primary
    }
    AudioIcon {
        objectName: "soundButton"
        anchors.verticalCenter: parent.verticalCenter
        symbol: row.soundOff ? "speaker.slash.fill" : row.mac.sound === 0 ? "speaker.fill"
              : row.mac.sound < 50 ? "speaker.wave.1.fill" : "speaker.wave.3.fill"
        color: row.soundOff ? look.grey : look.blue
        label: row.soundOff ? "Play " + row.mac.name + "\u2019s sound here" : "Play " + row.mac.name + "\u2019s sound there again"
        hint: row.soundOff ? row.mac.name + "\u2019s sound plays there. Click to hear it here."
                           : row.mac.name + "\u2019s sound plays here. Click to send it back."
        onClicked: picker.toggleSound(row.mac.id)
    }
    Slider {
        id: volume
        objectName: "volumeSlider"
        anchors.verticalCenter: parent.verticalCenter
        width: row.showName ? 84 : Math.max(60, row.width - 2 * 26 - 2 * 8)
        height: 18
        from: 0
        to: 100
        value: row.soundOff ? row.mac.lastSound : row.mac.sound
        opacity: row.soundOff ? 0.45 : 1
        Accessible.name: "Volume of " + row.mac.name
        onMoved: picker.setSound(row.mac.id, value)
        background: Rectangle {
            x: volume.leftPadding
            y: volume.topPadding + volume.availableHeight / 2 - 2
            width: volume.availableWidth
            height: 4
            radius: 2
            color: look.board.fill2
            Rectangle { width: volume.visualPosition * parent.width; height: parent.height; radius: 2; color: look.accent(row.mac.accent) }
        }
        handle: Rectangle {
            x: volume.leftPadding + volume.visualPosition * (volume.availableWidth - width)
            y: volume.topPadding + volume.availableHeight / 2 - height / 2
            width: 14
            height: 14
            radius: 7
            color: "white"
            border.width: 0.5
            border.color: look.board.hairStrong
        }
    }
    AudioIcon {
        objectName: "microphoneButton"
        anchors.verticalCenter: parent.verticalCenter
        symbol: row.micOn ? "mic.fill" : "mic.slash.fill"
        color: row.micOn ? look.orange : look.grey
        live: row.mac.microphoneInUse
        label: row.micOn ? "Stop this Mac\u2019s microphone on " + row.mac.name : "Use this Mac\u2019s microphone on " + row.mac.name
        hint: (row.inputName.length === 0 ? "Click to use your microphone on " + row.mac.name + "."
                                           : row.inputName + " goes to " + row.mac.name + " when an app there records.")
              + " Right-click to choose another input."
        onClicked: picker.toggleMicrophone(row.mac.id)
        onSecondaryClicked: inputMenu.popup()
        Menu {
            id: inputMenu
            MenuItem {
                text: "Off"
                checkable: true
                checked: !row.micOn
                onTriggered: picker.chooseMicrophone(row.mac.id, null)
            }
            MenuSeparator {}
            Repeater {
                model: picker.inputs
                delegate: PlainMenuItem {
                    required property var modelData
                    text: modelData.name
                    checkable: true
                    checked: row.mac.microphone === modelData.uid
                    onTriggered: picker.chooseMicrophone(row.mac.id, modelData.uid)
                }
            }
        }
    }
}
