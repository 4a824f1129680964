import QtQuick
import QtQuick.Window

// The microphone panel's content over a MicrophonePanelModel: a viewer asks for this Mac's
// virtual microphone or speaker, or an install failed. Escape answers "Not Now"; no key
// installs, and "Install" shows only where an install can work.
Glass {
    id: content
    required property QtObject panel

    width: 360
    implicitWidth: 360
    implicitHeight: column.height
    radius: 24

    Look { id: look }

    DragHandler {
        target: null
        onActiveChanged: if (active) content.Window.window.startSystemMove()
    }

    Shortcut {
        sequence: "Escape"
        onActivated: content.panel.answer(false)
    }

    Column {
        id: column
        width: parent.width
        padding: 18
        spacing: 12

        Row {
            spacing: 12
            Rectangle {
                width: 40
                height: 40
                radius: 10
                antialiasing: true
                color: look.blue
                Accessible.ignored: true
                Symbol {
                    anchors.centerIn: parent
                    name: "mic.fill"
                    color: "white"
                    size: 20
                }
            }
            Column {
                width: column.width - 2 * column.padding - 40 - 12
                spacing: 3
                Text {
                    objectName: "question"
                    width: parent.width
                    wrapMode: Text.Wrap
                    textFormat: Text.PlainText
                    text: content.panel.question
                    font.pixelSize: 14
                    font.weight: Font.DemiBold
                    color: look.text
                }
                Text {
                    objectName: "detail"
                    width: parent.width
                    wrapMode: Text.Wrap
                    text: content.panel.detail
                    font.pixelSize: 12
                    color: look.secondary
                }
            }
        }

        Item {
            width: column.width - 2 * column.padding
            height: buttons.height
            Row {
                id: buttons
                anchors.right: parent.right
                spacing: 8
                CapsuleButton {
                    objectName: "notNowButton"
                    title: content.panel.failed ? "OK" : "Not Now"
                    controlSize: "large"
                    onClicked: content.panel.answer(false)
                }
                CapsuleButton {
                    objectName: "installButton"
                    visible: content.panel.canInstall
                    title: "Install"
                    controlSize: "large"
                    prominent: true
                    onClicked: content.panel.answer(true)
                }
            }
        }
    }
}
