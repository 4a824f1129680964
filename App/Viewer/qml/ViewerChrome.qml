import QtQuick

// Everything a viewer window draws over its picture, bottom to top: the state overlay, the
// ring and the title band with the window's own buttons.
Item {
    id: chrome
    required property QtObject model
    required property QtObject ring
    required property QtObject controls
    required property string windowTitle
    required property point buttonCentre
    property bool viewOnly: false

    anchors.fill: parent

    StateOverlay {
        anchors.fill: parent
        model: chrome.model
    }

    Ring {
        anchors.fill: parent
        ring: chrome.ring
    }

    // The title band: dragging it moves the window; its buttons close, minimise and zoom.
    Item {
        id: band
        anchors { left: parent.left; right: parent.right; top: parent.top }
        height: 32

        MouseArea {
            anchors.fill: parent
            onPressed: chrome.controls.moveByBand()
            onDoubleClicked: chrome.controls.zoom()
        }

        Text {
            anchors.centerIn: parent
            width: parent.width - 2 * (chrome.buttonCentre.x + 40)
            horizontalAlignment: Text.AlignHCenter
            elide: Text.ElideMiddle
            textFormat: Text.PlainText
            text: chrome.windowTitle
            font.pixelSize: 12
            color: theme.secondaryText
            visible: chrome.model.state !== 1
        }

        PlateView {
            x: chrome.buttonCentre.x - width / 2
            y: chrome.buttonCentre.y - height / 2
        }

        Repeater {
            model: [
                { colour: "#ff5f57", action: "close" },
                { colour: "#febc2e", action: "minimise" },
                { colour: "#28c840", action: "zoom" }
            ]
            delegate: Rectangle {
                required property var modelData
                required property int index
                width: 12; height: 12; radius: 6
                x: chrome.buttonCentre.x + (index - 1) * 20 - 6
                y: chrome.buttonCentre.y - 6
                color: modelData.colour
                border.width: 0.5
                border.color: Qt.rgba(0, 0, 0, 0.15)
                MouseArea {
                    anchors.fill: parent
                    onClicked: {
                        if (parent.modelData.action === "close") chrome.controls.performClose()
                        else if (parent.modelData.action === "minimise") chrome.controls.minimise()
                        else chrome.controls.zoom()
                    }
                }
            }
        }

        Rectangle {
            visible: chrome.viewOnly
            anchors { right: parent.right; rightMargin: 12; verticalCenter: parent.verticalCenter }
            width: viewOnlyText.implicitWidth + 16
            height: 20
            radius: 10
            color: theme.glass
            Text {
                id: viewOnlyText
                anchors.centerIn: parent
                text: "View only"
                font.pixelSize: 11
                color: theme.secondaryText
            }
        }
    }
}
