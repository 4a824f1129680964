import QtQuick
import QtQuick.Window

// The question before a paired Mac is forgotten. "Forget" is the destructive choice; Cancel,
// Escape or closing the window leave everything as it was.
Window {
    id: dialog
    required property string mac
    signal forget()

    title: "Forget " + mac + "?"
    modality: Qt.ApplicationModal
    flags: Qt.Dialog
    width: 340
    height: column.implicitHeight + 40
    color: look.windowBackground

    Column {
        id: column
        x: 20
        y: 20
        width: dialog.width - 40
        spacing: 10
        Text {
            width: parent.width
            wrapMode: Text.WordWrap
            textFormat: Text.PlainText
            text: "Forget " + dialog.mac + "?"
            font.pixelSize: 13
            font.bold: true
            color: look.primary
        }
        Text {
            width: parent.width
            wrapMode: Text.WordWrap
            textFormat: Text.PlainText
            text: "This Mac stops opening its windows, and " + dialog.mac
                  + " forgets this Mac too. To open them again, pair the two Macs again."
            font.pixelSize: 12
            color: look.secondary
        }
        Row {
            anchors.right: parent.right
            spacing: 8
            SmallButton {
                objectName: "cancelButton"
                text: "Cancel"
                small: false
                onClicked: dialog.close()
            }
            SmallButton {
                objectName: "forgetButton"
                text: "Forget"
                small: false
                prominent: true
                color: look.red
                onClicked: {
                    dialog.forget()
                    dialog.close()
                }
            }
        }
    }
    Shortcut {
        sequence: "Escape"
        onActivated: dialog.close()
    }
}
