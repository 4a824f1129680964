import QtQuick

// One Mac of the "Add a Mac" list: its symbol, name and where it stands, the control at its
// end, and while the codes are compared the code with "Cancel" and "Codes Match".
Rectangle {
    id: row
    required property QtObject macs
    required property string macId
    required property string name
    required property string symbol
    required property string subtitle
    required property string macState
    required property string code
    required property bool tinted
    required property string trailing
    required property bool confirmed

    implicitHeight: column.height
    color: tinted ? Qt.rgba(look.blue.r, look.blue.g, look.blue.b, 0.06) : "transparent"

    Look { id: look }

    Column {
        id: column
        width: parent.width
        padding: 12
        spacing: 14

        Item {
            width: column.width - 2 * column.padding
            height: 36
            Row {
                anchors.verticalCenter: parent.verticalCenter
                spacing: 12
                Rectangle {
                    width: 36
                    height: 36
                    radius: 10
                    antialiasing: true
                    color: look.quaternaryFill
                    Symbol {
                        anchors.centerIn: parent
                        name: row.symbol
                        color: look.secondary
                        size: 20
                    }
                }
                Column {
                    anchors.verticalCenter: parent.verticalCenter
                    spacing: 1
                    Text {
                        objectName: "name"
                        text: row.name
                        textFormat: Text.PlainText
                        font.pixelSize: 13
                        font.weight: Font.DemiBold
                        color: look.text
                    }
                    Text {
                        objectName: "subtitle"
                        text: row.subtitle
                        textFormat: Text.PlainText
                        font.pixelSize: 11
                        color: look.secondary
                    }
                }
            }
            CapsuleButton {
                objectName: "rowConnectButton"
                visible: row.trailing === "connect"
                anchors.right: parent.right
                anchors.verticalCenter: parent.verticalCenter
                title: "Connect"
                capsule: false
                onClicked: row.macs.pair(row.macId)
            }
            StatusDot {
                objectName: "connectedLabel"
                visible: row.trailing === "connected"
                anchors.right: parent.right
                anchors.verticalCenter: parent.verticalCenter
                title: "Connected"
                color: look.green
            }
        }

        Column {
            objectName: "codeArea"
            visible: row.macState === "codes"
            width: column.width - 2 * column.padding
            topPadding: 6
            spacing: 10
            CodeDigits {
                objectName: "codeDigits"
                anchors.horizontalCenter: parent.horizontalCenter
                code: row.code
                tileWidth: 40
                tileHeight: 52
                size: 30
            }
            Text {
                width: parent.width
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.Wrap
                textFormat: Text.PlainText
                text: row.confirmed ? "Confirmed here. Waiting for " + row.name + " to confirm the code too."
                                    : "Check that " + row.name + " shows the same code, then confirm on both Macs."
                font.pixelSize: 12
                color: look.secondary
            }
            Item {
                width: parent.width
                height: codeButtons.height
                Row {
                    id: codeButtons
                    anchors.right: parent.right
                    spacing: 8
                    CapsuleButton {
                        objectName: "cancelButton"
                        title: "Cancel"
                        capsule: false
                        onClicked: row.macs.cancelPairing(row.macId)
                    }
                    CapsuleButton {
                        objectName: "codesMatchButton"
                        title: row.confirmed ? "Waiting\u2026" : "Codes Match"
                        capsule: false
                        prominent: true
                        enabled: !row.confirmed
                        onClicked: row.macs.confirmPairing(row.macId, row.code)
                    }
                }
            }
        }
    }
}
