import QtQuick

// The first-run welcome: three steps and two buttons. The buttons only signal; whoever shows
// the window closes it and shows the next one. Escape means "Later", Return "Add a Mac…".
Column {
    id: welcome
    property url icon: "AppIcon.svg"
    signal addMac()
    signal later()

    width: 460
    spacing: 0

    Look { id: look }

    Shortcut {
        sequence: "Escape"
        onActivated: welcome.later()
    }
    Shortcut {
        sequences: ["Return", "Enter"]
        onActivated: welcome.addMac()
    }

    NightBand {
        width: parent.width
        height: bandColumn.height
        Column {
            id: bandColumn
            width: parent.width
            topPadding: 32
            bottomPadding: 26
            spacing: 10
            Image {
                objectName: "appIcon"
                anchors.horizontalCenter: parent.horizontalCenter
                width: 80
                height: 80
                sourceSize: Qt.size(160, 160)
                source: welcome.icon
                Accessible.ignored: true
            }
            Text {
                anchors.horizontalCenter: parent.horizontalCenter
                text: "Welcome to Duvo"
                font.pixelSize: 28
                font.bold: true
                font.letterSpacing: -0.7
                color: Qt.rgba(245 / 255, 245 / 255, 247 / 255, 1)
            }
            Text {
                anchors.horizontalCenter: parent.horizontalCenter
                text: "Open one window from another Mac on this one."
                font.pixelSize: 15
                color: Qt.rgba(245 / 255, 245 / 255, 247 / 255, 0.85)
            }
        }
    }

    Column {
        id: steps
        width: parent.width
        padding: 24
        spacing: 16

        Repeater {
            model: [
                { title: "Turn on \u201cShare this Mac\u201d on the other Mac",
                  detail: "In Duvo\u2019s menu there. It asks for Screen Recording, so its windows can be seen, and Accessibility, so they can be used from here." },
                { title: "Add a Mac",
                  detail: "Choose it here, and check that both Macs show the same code." },
                { title: "Open its windows",
                  detail: "From Duvo\u2019s icon in the menu bar, or the Windows window. Each opens as a window of its own on this Mac." }
            ]
            delegate: Row {
                required property var modelData
                required property int index
                objectName: "step"
                spacing: 12
                Accessible.role: Accessible.StaticText
                Accessible.name: (index + 1) + " " + modelData.title + " " + modelData.detail
                Rectangle {
                    width: 24
                    height: 24
                    radius: 12
                    color: look.blue
                    Accessible.ignored: true
                    Text {
                        anchors.centerIn: parent
                        text: index + 1
                        font.pixelSize: 13
                        font.bold: true
                        color: "white"
                    }
                }
                Column {
                    width: steps.width - 2 * steps.padding - 24 - 12
                    spacing: 2
                    Accessible.ignored: true
                    Text {
                        width: parent.width
                        wrapMode: Text.Wrap
                        text: modelData.title
                        font.pixelSize: 13
                        font.weight: Font.DemiBold
                        color: look.text
                    }
                    Text {
                        width: parent.width
                        wrapMode: Text.Wrap
                        text: modelData.detail
                        font.pixelSize: 12
                        color: look.secondary
                    }
                }
            }
        }

        Item {
            width: steps.width - 2 * steps.padding
            height: buttons.height + 4
            Row {
                id: buttons
                y: 4
                anchors.right: parent.right
                spacing: 8
                CapsuleButton {
                    objectName: "laterButton"
                    title: "Later"
                    controlSize: "large"
                    onClicked: welcome.later()
                }
                CapsuleButton {
                    objectName: "addMacButton"
                    title: "Add a Mac\u2026"
                    controlSize: "large"
                    prominent: true
                    onClicked: welcome.addMac()
                }
            }
        }
    }
}
