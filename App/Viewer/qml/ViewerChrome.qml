import QtQuick

// Everything a viewer window draws besides its picture: the title band with the window's own
// buttons above the picture, and over the picture the state overlay and the ring. The band
// covers nothing of the picture: its top rows are the remote application's own bar.
Item {
    id: chrome
    required property QtObject model
    required property QtObject ring
    required property QtObject controls
    required property string windowTitle
    required property point buttonCentre
    required property real bandHeight
    property bool viewOnly: false
    // A plate behind the own buttons ("DuvoButtonPlate").
    property bool plate: true

    anchors.fill: parent

    function act(action) {
        if (action === "close") controls.performClose()
        else if (action === "minimise") controls.minimise()
        else controls.zoom()
    }

    Item {
        objectName: "pictureArea"
        anchors { left: parent.left; right: parent.right; top: band.bottom; bottom: parent.bottom }

        StateOverlay {
            objectName: "stateOverlay"
            anchors.fill: parent
            model: chrome.model
        }

        Ring {
            anchors.fill: parent
            ring: chrome.ring
        }
    }

    // The title band: dragging it moves the window, its top and end edges resize it, and its
    // buttons close, minimise and zoom. The frameless window has no other edge to take: the
    // picture's edges are the remote window's.
    Item {
        id: band
        objectName: "band"
        anchors { left: parent.left; right: parent.right; top: parent.top }
        height: chrome.bandHeight

        MouseArea {
            // A press moves the window once it has gone further than this (points), so that a
            // double click can still zoom.
            readonly property real dragDistance: 4
            readonly property real edgeGrip: 4
            property point pressedAt
            property bool holding: false

            anchors.fill: parent
            onPressed: (mouse) => {
                let edges = 0
                if (mouse.y < edgeGrip) edges |= Qt.TopEdge
                if (mouse.x < edgeGrip) edges |= Qt.LeftEdge
                if (mouse.x >= width - edgeGrip) edges |= Qt.RightEdge
                holding = edges === 0
                if (holding) pressedAt = Qt.point(mouse.x, mouse.y)
                else chrome.controls.resizeByBand(edges)
            }
            onPositionChanged: (mouse) => {
                if (!holding || Math.hypot(mouse.x - pressedAt.x, mouse.y - pressedAt.y) <= dragDistance) return
                holding = false
                chrome.controls.moveByBand()
            }
            onReleased: holding = false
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
        }

        PlateView {
            objectName: "buttonPlate"
            visible: chrome.plate
            x: Math.round(chrome.buttonCentre.x - 35)
            y: Math.round(chrome.buttonCentre.y - 12)
        }

        Repeater {
            model: [
                { colour: "#ff5f57", action: "close", name: "Close" },
                { colour: "#febc2e", action: "minimise", name: "Minimise" },
                { colour: "#28c840", action: "zoom", name: "Zoom" }
            ]
            // The minimise button sits on the centre, the others one spacing to each side.
            delegate: Rectangle {
                required property var modelData
                required property int index
                objectName: modelData.action + "Button"
                width: 12; height: 12; radius: 6
                x: Math.round(chrome.buttonCentre.x + (index - 1) * 20 - 6)
                y: Math.round(chrome.buttonCentre.y - 6)
                Accessible.role: Accessible.Button
                Accessible.name: modelData.name
                Accessible.onPressAction: chrome.act(modelData.action)
                color: modelData.colour
                border.width: 0.5
                border.color: Qt.rgba(0, 0, 0, 0.15)
                MouseArea {
                    anchors.fill: parent
                    onClicked: chrome.act(parent.modelData.action)
                }
            }
        }

        // The remote application's menus: X has no menu bar of the screen to put them in.
        Rectangle {
            objectName: "menuButton"
            x: Math.round(chrome.buttonCentre.x + 44)
            y: Math.round(chrome.buttonCentre.y - 10)
            width: 26
            height: 20
            radius: 10
            color: menuArea.containsMouse ? theme.glass : "transparent"
            Accessible.role: Accessible.ButtonMenu
            Accessible.name: "Menus"
            Accessible.onPressAction: chrome.controls.showMenu(Qt.point(x, y + height))
            Column {
                anchors.centerIn: parent
                spacing: 2
                Repeater {
                    model: 3
                    Rectangle { width: 12; height: 1.5; radius: 0.75; color: theme.secondaryText }
                }
            }
            MouseArea {
                id: menuArea
                anchors.fill: parent
                hoverEnabled: true
                onPressed: chrome.controls.showMenu(Qt.point(parent.x, parent.y + parent.height))
            }
        }

        // The view-only tag: 24 pt high, 12 pt from the band's right edge.
        Rectangle {
            objectName: "viewOnlyTag"
            visible: chrome.viewOnly
            x: Math.round(band.width - 12 - width)
            y: Math.round(chrome.buttonCentre.y - 12)
            width: Math.ceil(viewOnlyText.implicitWidth + 20)
            height: 24
            radius: 12
            color: theme.glass
            Accessible.role: Accessible.StaticText
            Accessible.name: "View only: this Mac may see this window, not use it"
            Accessible.description: "This Mac may see this window, not use it. Allowed on the other Mac when it was paired."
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
