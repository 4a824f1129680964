import QtQuick

// A viewer's request to pair: who asks, the code to compare, what the viewer may do, and the
// two answers. Escape declines; no key confirms.
Column {
    id: request
    property string viewer
    // The model and the address, or the address alone.
    property string details
    property string sameName
    property string symbol: "desktopcomputer"
    property string code
    // The person's choices; each new request starts with all three on.
    property bool control: true
    property bool sound: true
    property bool clipboard: true
    // "Codes Match" was pressed for this code: pairing waits for the other Mac's person.
    property bool answered: false
    signal declined()
    signal confirmed(bool control, bool sound, bool clipboard)

    readonly property real inner: 320
    width: 360
    topPadding: 28
    leftPadding: 20
    rightPadding: 20
    bottomPadding: 20
    spacing: 14
    onCodeChanged: {
        answered = false
        control = true
        sound = true
        clipboard = true
    }

    Look { id: look }

    Shortcut {
        sequence: "Escape"
        enabled: request.visible
        onActivated: request.declined()
    }

    Rectangle {
        objectName: "macSymbol"
        anchors.horizontalCenter: parent.horizontalCenter
        width: 64
        height: 64
        radius: 18
        antialiasing: true
        color: Qt.rgba(look.blue.r, look.blue.g, look.blue.b, 0.14)
        Symbol {
            anchors.centerIn: parent
            name: request.symbol
            color: look.blue
            size: 34
        }
    }

    Column {
        width: request.inner
        spacing: 4
        Text {
            objectName: "question"
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            textFormat: Text.PlainText
            text: request.viewer + " wants to open windows from this Mac"
            font.pixelSize: 15
            font.bold: true
            color: look.text
        }
        Text {
            objectName: "details"
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            textFormat: Text.PlainText
            text: request.details
            font.pixelSize: 12
            color: look.secondary
        }
        Text {
            objectName: "sameName"
            visible: text !== ""
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            textFormat: Text.PlainText
            text: request.sameName
            font.pixelSize: 12
            font.bold: true
            color: look.text
        }
    }

    CodeDigits {
        objectName: "codeDigits"
        anchors.horizontalCenter: parent.horizontalCenter
        code: request.code
        tileWidth: 38
        tileHeight: 50
        size: 28
    }

    Text {
        objectName: "allowOnly"
        width: request.inner
        horizontalAlignment: Text.AlignHCenter
        wrapMode: Text.Wrap
        textFormat: Text.PlainText
        text: "Allow only if " + request.viewer + " shows the same code."
        font.pixelSize: 12
        color: look.secondary
    }

    Rectangle {
        objectName: "permissions"
        width: request.inner
        height: rows.height
        radius: 14
        antialiasing: true
        color: look.windowSecondary
        border.width: 0.5
        border.color: look.separator

        Column {
            id: rows
            width: parent.width
            Repeater {
                model: [
                    { title: "Use keyboard and mouse", symbol: "cursorarrow", colour: look.blue, choice: "control" },
                    { title: "Play app sound", symbol: "speaker.wave.2.fill", colour: look.pink, choice: "sound" },
                    { title: "Share the clipboard", symbol: "doc.on.clipboard.fill", colour: look.orange, choice: "clipboard" }
                ]
                delegate: Column {
                    required property var modelData
                    required property int index
                    width: rows.width
                    Rectangle {
                        objectName: "divider"
                        visible: index > 0
                        x: 48
                        width: parent.width - 48
                        height: 1
                        color: look.separator
                    }
                    CheckToggle {
                        objectName: "permissionRow"
                        property string choice: modelData.choice
                        x: 12
                        width: parent.width - 24
                        height: 40
                        checked: request[modelData.choice]
                        onCheckedChanged: request[modelData.choice] = checked
                        Accessible.name: modelData.title
                        Row {
                            anchors.verticalCenter: parent.verticalCenter
                            spacing: 10
                            Rectangle {
                                width: 26
                                height: 26
                                radius: 7
                                antialiasing: true
                                color: modelData.colour
                                Symbol {
                                    anchors.centerIn: parent
                                    name: modelData.symbol
                                    color: "white"
                                    size: 14
                                }
                            }
                            Text {
                                anchors.verticalCenter: parent.verticalCenter
                                text: modelData.title
                                font.pixelSize: 13
                                color: look.text
                            }
                        }
                    }
                }
            }
        }
    }

    Text {
        anchors.horizontalCenter: parent.horizontalCenter
        text: "You can change this later in Settings."
        font.pixelSize: 11
        color: look.tertiary
    }

    Row {
        width: request.inner
        spacing: 8
        CapsuleButton {
            objectName: "declineButton"
            width: (parent.width - parent.spacing) / 2
            title: "Don\u2019t Allow"
            controlSize: "large"
            onClicked: request.declined()
        }
        CapsuleButton {
            objectName: "confirmButton"
            width: (parent.width - parent.spacing) / 2
            title: "Codes Match"
            controlSize: "large"
            prominent: true
            onClicked: {
                request.answered = true
                request.confirmed(request.control, request.sound, request.clipboard)
            }
        }
    }

    Text {
        objectName: "waitingLine"
        visible: request.answered
        width: request.inner
        horizontalAlignment: Text.AlignHCenter
        wrapMode: Text.WordWrap
        text: "Waiting for the other Mac to confirm the code\u2026"
        font.pixelSize: 12
        color: look.secondary
    }
}
