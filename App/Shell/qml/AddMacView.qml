import QtQuick

// The "Add a Mac" window's content over an AddMacModel: the Macs nearby and where each stands
// in pairing, and connecting by a typed address.
Column {
    id: view
    required property QtObject macs

    width: 460
    topPadding: 12
    leftPadding: 24
    rightPadding: 24
    bottomPadding: 24
    spacing: 16
    readonly property real inner: width - leftPadding - rightPadding

    Look { id: look }

    Shortcut {
        sequence: "Escape"
        onActivated: if (view.Window.window) view.Window.window.close()
    }

    Column {
        width: view.inner
        spacing: 4
        Text {
            text: "Add a Mac"
            font.pixelSize: 22
            font.bold: true
            color: look.text
        }
        Text {
            width: parent.width
            wrapMode: Text.Wrap
            text: "Turn on \u201cShare this Mac\u201d in Duvo on the other Mac. Macs on the same network appear here."
            font.pixelSize: 13
            color: look.secondary
        }
    }

    Column {
        width: view.inner
        spacing: 6
        Row {
            spacing: 6
            Text {
                anchors.verticalCenter: parent.verticalCenter
                text: "NEARBY"
                font.pixelSize: 11
                font.weight: Font.DemiBold
                color: look.secondary
            }
            Spinner {
                objectName: "spinner"
                anchors.verticalCenter: parent.verticalCenter
            }
        }
        Rectangle {
            objectName: "listBox"
            width: parent.width
            height: list.height
            radius: 14
            antialiasing: true
            clip: true
            color: look.ground
            border.width: 0.5
            border.color: look.separator
            Column {
                id: list
                width: parent.width
                Text {
                    objectName: "lookingForMacs"
                    visible: view.macs.count === 0
                    width: parent.width
                    height: Math.max(56, implicitHeight)
                    horizontalAlignment: Text.AlignHCenter
                    verticalAlignment: Text.AlignVCenter
                    text: "Looking for Macs\u2026"
                    font.pixelSize: 13
                    color: look.secondary
                }
                Repeater {
                    model: view.macs
                    delegate: Column {
                        id: entry
                        required property var model
                        width: list.width
                        MacRow {
                            objectName: "macRow"
                            width: parent.width
                            height: implicitHeight
                            macs: view.macs
                            macId: entry.model.macId
                            name: entry.model.name
                            symbol: entry.model.symbol
                            subtitle: entry.model.subtitle
                            macState: entry.model.state
                            code: entry.model.code
                            tinted: entry.model.tinted
                            trailing: entry.model.trailing
                            confirmed: entry.model.confirmed
                        }
                        Rectangle {
                            objectName: "divider"
                            visible: !entry.model.last
                            width: parent.width
                            height: 1
                            color: look.separator
                        }
                    }
                }
            }
        }
    }

    Column {
        width: view.inner
        spacing: 6
        Text {
            text: "CONNECT BY ADDRESS"
            font.pixelSize: 11
            font.weight: Font.DemiBold
            color: look.secondary
        }
        Row {
            spacing: 8
            Rectangle {
                width: view.inner - connectButton.width - 8
                height: 24
                radius: 6
                color: look.ground
                border.width: 0.5
                border.color: look.secondary
                TextInput {
                    id: address
                    objectName: "addressField"
                    anchors.fill: parent
                    anchors.leftMargin: 8
                    anchors.rightMargin: 8
                    verticalAlignment: TextInput.AlignVCenter
                    clip: true
                    font.pixelSize: 13
                    color: look.text
                    selectByMouse: true
                    activeFocusOnTab: true
                    onAccepted: view.macs.connectTo(text)
                }
                Text {
                    anchors.fill: address
                    verticalAlignment: Text.AlignVCenter
                    visible: address.text.length === 0
                    text: "studio.local or 192.168.1.20"
                    font.pixelSize: 13
                    color: look.tertiary
                }
            }
            CapsuleButton {
                id: connectButton
                objectName: "connectButton"
                title: "Connect"
                capsule: false
                enabled: view.macs.canConnect(address.text)
                onClicked: view.macs.connectTo(address.text)
            }
        }
        Text {
            text: "For Tailscale or other networks. Port 9743 unless you add one."
            font.pixelSize: 11
            color: look.tertiary
        }
        Text {
            objectName: "problem"
            visible: view.macs.problem.length > 0
            width: parent.width
            wrapMode: Text.Wrap
            textFormat: Text.PlainText
            text: view.macs.problem
            font.pixelSize: 11
            color: look.red
        }
    }

    Rectangle {
        width: view.inner
        height: footnote.height + 20
        radius: 12
        antialiasing: true
        color: look.quaternaryFill
        Row {
            id: footnote
            x: 12
            y: 10
            spacing: 10
            Symbol {
                anchors.verticalCenter: parent.verticalCenter
                name: "lock"
                color: look.secondary
                size: 14
            }
            Text {
                anchors.verticalCenter: parent.verticalCenter
                width: view.inner - 24 - 14 - 10
                wrapMode: Text.Wrap
                text: "The connection is end-to-end encrypted. The code proves you\u2019re talking to the right Mac; nobody else can confirm it for you."
                font.pixelSize: 11
                color: look.secondary
            }
        }
    }
}
