import QtQuick

// What a viewer window is doing, over its picture: the opening cover, the notice or the
// locked card while live, the card of a lost or offline host, and the closed-on-host cover.
// It only reads the model and calls the model's actions. It takes the pointer in every state
// but live, and while live only when the locked card shows, so its button can be clicked.
Item {
    id: overlay
    required property QtObject model

    readonly property int opening: 0
    readonly property int live: 1
    readonly property int lost: 2
    readonly property int offline: 3
    readonly property int closedOnHost: 4
    readonly property int current: model.state
    readonly property bool showsLocked: current === live && model.locked
    readonly property bool showsNotice: current === live && !model.locked && model.notice !== undefined

    // State changes fade: linearly in 0.15 s with reduced motion, else ease-out in 0.15 s
    // into live and 0.2 s into any other state.
    component Fade: Behavior {
        NumberAnimation {
            duration: theme.reduceMotion || overlay.current === overlay.live ? 150 : 200
            easing.type: theme.reduceMotion ? Easing.Linear : Easing.OutQuad
        }
    }

    MouseArea {
        anchors.fill: parent
        enabled: overlay.current !== overlay.live || overlay.showsLocked
        acceptedButtons: Qt.AllButtons
        hoverEnabled: enabled
    }

    // While the overlay takes the pointer it takes the keys too (live, the keys are the remote
    // window's): Tab moves between the cards' buttons, Return presses the shown card's default
    // button, Escape closes the window as the cards' close does.
    readonly property bool takesKeys: current !== live || showsLocked
    onTakesKeysChanged: if (takesKeys) overlay.forceActiveFocus()
    Component.onCompleted: if (takesKeys) overlay.forceActiveFocus()
    Keys.onEscapePressed: {
        if (overlay.current === overlay.lost || overlay.current === overlay.offline || overlay.current === overlay.closedOnHost)
            overlay.model.close()
    }

    function pressDefault() {
        if (overlay.showsLocked) { if (overlay.model.canUnlock) overlay.model.unlock() }
        else if (overlay.current === overlay.offline) overlay.model.tryAgain()
        else if (overlay.current === overlay.closedOnHost) overlay.model.revoked ? overlay.model.close() : overlay.model.showWindows()
    }
    Keys.onReturnPressed: overlay.pressDefault()
    Keys.onEnterPressed: overlay.pressDefault()

    // Opening: covers the picture.
    Rectangle {
        id: openingCover
        anchors.fill: parent
        color: theme.windowBackground
        opacity: overlay.current === overlay.opening ? 1 : 0
        visible: opacity > 0
        Fade on opacity {}

        Column {
            anchors.centerIn: parent
            width: parent.width - 48
            spacing: 12

            Image {
                anchors.horizontalCenter: parent.horizontalCenter
                width: 56; height: 56
                sourceSize: Qt.size(56, 56)
                source: overlay.model.icon
            }
            Text {
                width: parent.width
                horizontalAlignment: Text.AlignHCenter
                elide: Text.ElideRight
                textFormat: Text.PlainText
                text: "Opening " + overlay.model.app
                font.pixelSize: 13
                font.weight: Font.DemiBold
                color: theme.text
            }
            Text {
                width: parent.width
                horizontalAlignment: Text.AlignHCenter
                elide: Text.ElideMiddle
                textFormat: Text.PlainText
                text: overlay.model.offStage
                      ? "Giving it a stage of its own on " + overlay.model.host + "…"
                      : overlay.model.title + " · on " + overlay.model.host
                font.pixelSize: 11
                color: theme.secondaryText
            }
            ProgressBar {
                anchors.horizontalCenter: parent.horizontalCenter
                accent: overlay.model.accent
                // Only while the cover shows: a bar sliding under a live picture would have
                // the window drawn again and again for nothing.
                moving: !theme.reduceMotion && openingCover.visible
            }
        }
    }

    // Live and locked.
    Card {
        objectName: "lockedCard"
        anchors.centerIn: parent
        opacity: overlay.showsLocked ? 1 : 0
        visible: opacity > 0
        Fade on opacity {}

        LockSymbol { anchors.horizontalCenter: parent.horizontalCenter }
        Text {
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            textFormat: Text.PlainText
            text: overlay.model.host + " is locked"
            font.pixelSize: 13
            font.weight: Font.DemiBold
            color: theme.text
        }
        Text {
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            textFormat: Text.PlainText
            text: overlay.model.canUnlock
                  ? "The picture comes back once it is unlocked, there or over its VNC server."
                  : "The picture comes back once someone unlocks it there."
            font.pixelSize: 11
            color: theme.secondaryText
        }
        Item { width: 1; height: 6 }
        CardButton {
            objectName: "unlockButton"
            // Only where the host serves VNC: elsewhere it would open nothing.
            visible: overlay.model.canUnlock
            anchors.horizontalCenter: parent.horizontalCenter
            label: "Unlock over VNC…"
            onClicked: overlay.model.unlock()
        }
    }

    // Live with a notice from the host: at the top, never taking the pointer.
    Rectangle {
        anchors { top: parent.top; topMargin: 44; horizontalCenter: parent.horizontalCenter }
        width: Math.min(noticeText.implicitWidth + 24, overlay.width - 32)
        height: noticeText.implicitHeight + 16
        radius: 10
        color: theme.glass
        opacity: overlay.showsNotice ? 1 : 0
        visible: opacity > 0
        Fade on opacity {}

        Text {
            id: noticeText
            anchors.centerIn: parent
            width: Math.min(implicitWidth, overlay.width - 56)
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            textFormat: Text.PlainText
            text: overlay.model.notice !== undefined ? overlay.model.notice : ""
            font.pixelSize: 12
            color: theme.text
        }
    }

    // Lost or offline: a card over the dimmed picture.
    Card {
        objectName: "lostCard"
        anchors.centerIn: parent
        opacity: overlay.current === overlay.lost || overlay.current === overlay.offline ? 1 : 0
        visible: opacity > 0
        Fade on opacity {}

        Text {
            anchors.horizontalCenter: parent.horizontalCenter
            text: "⚠"
            font.pixelSize: 22
            color: theme.orange
        }
        Text {
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            textFormat: Text.PlainText
            text: overlay.model.host + (overlay.current === overlay.offline ? " is offline" : " isn’t responding")
            font.pixelSize: 13
            font.weight: Font.DemiBold
            color: theme.text
        }
        Text {
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            textFormat: Text.PlainText
            text: overlay.current === overlay.offline
                  ? "Duvo opens this window again when " + overlay.model.host + " is back."
                  : "Reconnecting…"
            font.pixelSize: 11
            color: theme.secondaryText
        }
        Item { width: 1; height: 6 }
        Row {
            anchors.horizontalCenter: parent.horizontalCenter
            spacing: 6
            CardButton { label: "Close Window"; onClicked: overlay.model.close() }
            CardButton {
                visible: overlay.current === overlay.offline
                label: "Try Again"
                isDefault: true
                accent: overlay.model.accent
                onClicked: overlay.model.tryAgain()
            }
        }
    }

    // Closed on the host: covers the picture.
    Rectangle {
        anchors.fill: parent
        color: theme.windowBackground
        opacity: overlay.current === overlay.closedOnHost ? 1 : 0
        visible: opacity > 0
        Fade on opacity {}

        Column {
            anchors.centerIn: parent
            width: parent.width - 80
            spacing: 8

            Rectangle {
                anchors.horizontalCenter: parent.horizontalCenter
                width: 34; height: 26; radius: 4
                color: "transparent"
                border.width: 2
                border.color: theme.secondaryText
                Text { anchors.centerIn: parent; text: "✕"; font.pixelSize: 14; color: theme.secondaryText }
            }
            Text {
                width: parent.width
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.Wrap
                textFormat: Text.PlainText
                text: overlay.model.revoked ? overlay.model.host + " no longer shares with this Mac"
                      : overlay.model.stopped ? overlay.model.host + " stopped sharing this window"
                      : "This window was closed on " + overlay.model.host
                font.pixelSize: 13
                font.weight: Font.DemiBold
                color: theme.text
            }
            Text {
                visible: overlay.model.revoked
                width: parent.width
                horizontalAlignment: Text.AlignHCenter
                text: "Pair the two Macs again to open its windows."
                font.pixelSize: 11
                color: theme.secondaryText
            }
            Text {
                visible: overlay.model.countdown !== undefined
                width: parent.width
                horizontalAlignment: Text.AlignHCenter
                text: "Closing in " + (overlay.model.countdown !== undefined ? overlay.model.countdown : 0) + " s"
                font.pixelSize: 11
                color: theme.secondaryText
            }
            Item { width: 1; height: 6 }
            Row {
                anchors.horizontalCenter: parent.horizontalCenter
                spacing: 6
                CardButton {
                    visible: overlay.model.countdown !== undefined
                    label: "Keep Open"
                    onClicked: overlay.model.keepOpen()
                }
                CardButton {
                    label: overlay.model.revoked ? "Close" : "Show Windows"
                    isDefault: true
                    accent: overlay.model.accent
                    onClicked: overlay.model.revoked ? overlay.model.close() : overlay.model.showWindows()
                }
            }
        }
    }
}
