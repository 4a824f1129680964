import QtQuick

// The short confirmation that a viewer was just paired.
Item {
    id: toast
    property string name
    width: 360
    height: 56

    Look { id: look }

    Row {
        x: 14
        width: parent.width - 28
        anchors.verticalCenter: parent.verticalCenter
        spacing: 12
        Rectangle {
            anchors.verticalCenter: parent.verticalCenter
            width: 28
            height: 28
            radius: 14
            color: look.green
            Symbol {
                anchors.centerIn: parent
                name: "checkmark"
                color: "white"
                size: 13
            }
        }
        Column {
            anchors.verticalCenter: parent.verticalCenter
            spacing: 1
            Text {
                text: toast.name + " is paired"
                textFormat: Text.PlainText
                font.pixelSize: 13
                font.weight: Font.DemiBold
                color: look.text
            }
            Text {
                text: "It can open windows while sharing is on"
                font.pixelSize: 11
                color: look.secondary
            }
        }
    }
}
