import QtQuick
import QtQuick.Controls.Basic

// The Sharing pane of the settings window: the sharing switch with this machine's name, port and
// permissions; the Macs that may open windows here, each with its three permissions and Revoke
// (after a confirmation); the audio driver; and the applications never shared. It only reads its
// SettingsModel and calls it. Names from the other machines are shown as plain text.
Item {
    id: pane
    objectName: "sharingSettings"
    property QtObject model
    // The paired Mac whose revocation awaits the person's answer (a row of model.paired).
    property var revoking: null

    implicitWidth: 520
    implicitHeight: 420

    // The pane's own palette, light or dark with the theme.
    QtObject {
        id: colours
        readonly property bool dark: theme.dark
        readonly property color window: dark ? Qt.rgba(30 / 255, 30 / 255, 32 / 255, 1) : Qt.rgba(242 / 255, 242 / 255, 245 / 255, 1)
        readonly property color group: dark ? Qt.rgba(1, 1, 1, 0.05) : "white"
        readonly property color hair: dark ? Qt.rgba(1, 1, 1, 0.10) : Qt.rgba(0, 0, 0, 0.08)
        readonly property color fill: dark ? Qt.rgba(1, 1, 1, 0.09) : Qt.rgba(0, 0, 0, 0.05)
        readonly property color danger: dark ? Qt.rgba(1, 105 / 255, 97 / 255, 1) : Qt.rgba(215 / 255, 0, 21 / 255, 1)
        readonly property color onBg: dark ? Qt.rgba(10 / 255, 132 / 255, 1, 0.28) : Qt.rgba(10 / 255, 132 / 255, 1, 0.14)
        readonly property color onFg: dark ? Qt.rgba(100 / 255, 181 / 255, 1, 1) : Qt.rgba(0, 100 / 255, 210 / 255, 1)
        readonly property color green: dark ? Qt.rgba(48 / 255, 209 / 255, 88 / 255, 1) : Qt.rgba(36 / 255, 138 / 255, 61 / 255, 1)
    }
    Look { id: look }

    component Heading: Text {
        leftPadding: 12
        rightPadding: 12
        bottomPadding: 6
        font.pixelSize: 13
        font.weight: Font.DemiBold
        color: look.text
        textFormat: Text.PlainText
        Accessible.role: Accessible.Heading
    }
    component Footnote: Text {
        width: parent ? parent.width : implicitWidth
        leftPadding: 12
        rightPadding: 12
        topPadding: 6
        font.pixelSize: 11
        color: look.tertiary
        wrapMode: Text.Wrap
        textFormat: Text.PlainText
    }
    component Group: Rectangle {
        default property alias rows: column.data
        width: parent ? parent.width : implicitWidth
        implicitHeight: column.implicitHeight
        radius: 12
        color: colours.group
        border.width: 0.5
        border.color: colours.hair
        Column {
            id: column
            width: parent.width
        }
    }
    // One whole pixel: a half-pixel line is drawn only where it happens to start on a pixel's
    // edge, so the rows below a first one would lose theirs.
    component Hairline: Rectangle {
        objectName: "hairline"
        width: parent ? parent.width : 0
        height: 1
        color: colours.hair
    }
    component Tile: Rectangle {
        property string symbol
        property real symbolSize: 11
        property color tint: "white"
        anchors.verticalCenter: parent ? parent.verticalCenter : undefined
        width: 24
        height: 24
        radius: 6
        Symbol {
            anchors.centerIn: parent
            name: parent.symbol
            size: parent.symbolSize
            color: parent.tint
        }
    }
    component PaneRow: Item {
        default property alias content: line.data
        property int minimum: 38
        property int gap: 10
        width: parent ? parent.width : 0
        implicitHeight: minimum
        Item {
            id: line
            anchors.fill: parent
            anchors.leftMargin: 12
            anchors.rightMargin: 12
        }
    }
    component PlainButton: Rectangle {
        id: plain
        signal clicked()
        property string tooltip
        color: "transparent"
        Accessible.role: Accessible.Button
        Accessible.onPressAction: clicked()
        MouseArea {
            id: plainArea
            anchors.fill: parent
            hoverEnabled: plain.tooltip.length > 0
            onClicked: plain.clicked()
        }
        // Made only while the pointer rests on the button: a list of many rows stays cheap to build.
        Loader {
            active: plainArea.containsMouse
            sourceComponent: ToolTip {
                visible: true
                delay: 700
                text: plain.tooltip
            }
        }
    }

    Rectangle {
        anchors.fill: parent
        color: colours.window
    }

    Flickable {
        id: scroller
        objectName: "scroller"
        anchors.fill: parent
        contentWidth: width
        contentHeight: content.implicitHeight + 14 + 20
        boundsBehavior: Flickable.StopAtBounds
        clip: true
        ScrollBar.vertical: ScrollBar { policy: ScrollBar.AsNeeded }

        Column {
            id: content
            objectName: "groups"
            x: 20
            y: 14
            width: scroller.width - 40
            spacing: 18

            // Sharing: the switch, the status line, the permissions and the port.
            Group {
                objectName: "shareGroup"
                PaneRow {
                    objectName: "sharingRow"
                    minimum: 64
                    Rectangle {
                        id: shareTile
                        anchors.verticalCenter: parent.verticalCenter
                        width: 36
                        height: 36
                        radius: 10
                        color: look.blue
                        Symbol { anchors.centerIn: parent; name: "display"; size: 17; color: "white" }
                    }
                    Column {
                        anchors.left: shareTile.right
                        anchors.leftMargin: 10
                        anchors.right: shareSwitch.left
                        anchors.rightMargin: 10
                        anchors.verticalCenter: parent.verticalCenter
                        spacing: 1
                        Text { text: "Share this Mac"; font.pixelSize: 13; font.weight: Font.DemiBold; color: look.text }
                        Text {
                            objectName: "shareStatus"
                            width: parent.width
                            text: pane.model ? pane.model.shareStatus : ""
                            textFormat: Text.PlainText
                            elide: Text.ElideRight
                            font.pixelSize: 11
                            color: look.secondary
                        }
                    }
                    // Shows what the owner last wrote; a click only asks.
                    Rectangle {
                        id: shareSwitch
                        objectName: "shareSwitch"
                        readonly property bool checked: pane.model ? pane.model.shareThisMac : false
                        enabled: pane.model ? pane.model.shareAvailable : false
                        anchors.right: parent.right
                        anchors.verticalCenter: parent.verticalCenter
                        width: 32
                        height: 18
                        radius: 9
                        opacity: enabled ? 1 : 0.45
                        color: checked ? look.blue : colours.fill
                        border.width: checked ? 0 : 0.5
                        border.color: colours.hair
                        Accessible.role: Accessible.CheckBox
                        Accessible.name: "Share this Mac"
                        Accessible.checkable: true
                        Accessible.checked: checked
                        Rectangle {
                            x: shareSwitch.checked ? shareSwitch.width - width - 1 : 1
                            y: 1
                            width: 16
                            height: 16
                            radius: 8
                            color: "white"
                            border.width: 0.5
                            border.color: Qt.rgba(0, 0, 0, 0.15)
                        }
                        MouseArea {
                            anchors.fill: parent
                            enabled: shareSwitch.enabled
                            onClicked: pane.model.share(!shareSwitch.checked)
                        }
                    }
                }
                Hairline {}
                PaneRow {
                    objectName: "permissionsRow"
                    minimum: 36
                    Permission {
                        id: screenPermission
                        objectName: "screenRecording"
                        anchors.verticalCenter: parent.verticalCenter
                        title: "Screen Recording"
                        granted: pane.model ? pane.model.screenRecording : true
                        onAsk: pane.model.openScreenRecording()
                    }
                    Permission {
                        objectName: "accessibility"
                        anchors.left: screenPermission.right
                        anchors.leftMargin: 14
                        anchors.verticalCenter: parent.verticalCenter
                        title: "Accessibility"
                        granted: pane.model ? pane.model.accessibility : true
                        onAsk: pane.model.openAccessibility()
                    }
                    Text {
                        objectName: "port"
                        anchors.right: parent.right
                        anchors.verticalCenter: parent.verticalCenter
                        text: "Port " + (pane.model ? String(pane.model.port) : "")
                        font.pixelSize: 12
                        color: look.secondary
                    }
                }
                Hairline { visible: sessionNote.visible }
                PaneRow {
                    id: sessionNote
                    objectName: "sessionNote"
                    visible: pane.model !== null && pane.model.sessionNote !== ""
                    minimum: noteText.implicitHeight + 16
                    Text {
                        id: noteText
                        width: parent.width
                        anchors.verticalCenter: parent.verticalCenter
                        text: pane.model ? pane.model.sessionNote : ""
                        textFormat: Text.PlainText
                        wrapMode: Text.WordWrap
                        font.pixelSize: 12
                        color: look.orange
                    }
                }
            }

            // The Macs that may open windows here.
            Column {
                objectName: "pairedGroup"
                width: parent.width
                Heading { text: "Macs that can open windows here" }
                Group {
                    Text {
                        objectName: "noPaired"
                        visible: pane.model !== null && pane.model.paired.count === 0
                        width: parent.width
                        height: visible ? Math.max(44, implicitHeight) : 0
                        padding: 12
                        text: "No Mac can open windows from this one yet. To let one, choose Add a Mac\u2026 on that Mac."
                        wrapMode: Text.Wrap
                        font.pixelSize: 13
                        color: look.secondary
                    }
                    Repeater {
                        model: pane.model ? pane.model.paired : null
                        delegate: PairedRow {}
                    }
                }
                Footnote { text: "Click a permission to switch it. Revoking ends that Mac\u2019s windows at once; it must pair again with a new code." }
            }

            // The audio driver.
            Column {
                objectName: "microphoneGroup"
                width: parent.width
                Heading { text: "Duvo Microphone and Speaker" }
                Group {
                    PaneRow {
                        id: driverRow
                        objectName: "microphoneRow"
                        readonly property string driver: pane.model ? pane.model.microphone : "notInstalled"
                        // Where this copy cannot install, no install is offered; the footnote says why.
                        readonly property bool installable: !pane.model || pane.model.microphoneUnavailable === ""
                        Tile { id: micTile; symbol: "mic.fill"; color: look.blue }
                        Text {
                            objectName: "microphoneStatus"
                            anchors.left: micTile.right
                            anchors.leftMargin: 10
                            anchors.verticalCenter: parent.verticalCenter
                            font.pixelSize: 13
                            color: look.text
                            text: driverRow.driver === "installed" ? "Installed"
                                : driverRow.driver === "outdated" ? "A newer version is ready"
                                : driverRow.driver === "working" ? "Waiting for the password\u2026" : "Not installed"
                        }
                        Item {
                            id: micControls
                            readonly property string driver: driverRow.driver
                            readonly property bool installable: driverRow.installable
                            anchors.right: parent.right
                            anchors.verticalCenter: parent.verticalCenter
                            width: controlsRow.implicitWidth
                            height: 20
                            Spinner {
                                objectName: "microphoneSpinner"
                                anchors.right: parent.right
                                anchors.verticalCenter: parent.verticalCenter
                                visible: micControls.driver === "working"
                            }
                            Item {
                                id: controlsRow
                                implicitWidth: micControls.driver === "working" ? 12
                                             : updateButton.visible ? updateButton.width + 8 + removeButton.width
                                             : installButton.visible ? installButton.width
                                             : removeButton.visible ? removeButton.width : 0
                                anchors.right: parent.right
                                height: parent.height
                                CapsuleButton {
                                    id: installButton
                                    objectName: "installButton"
                                    controlSize: "small"
                                    capsule: false
                                    title: "Install\u2026"
                                    visible: micControls.driver === "notInstalled" && micControls.installable
                                    anchors.right: parent.right
                                    onClicked: pane.model.installMicrophone()
                                }
                                CapsuleButton {
                                    id: updateButton
                                    objectName: "updateButton"
                                    controlSize: "small"
                                    capsule: false
                                    title: "Update\u2026"
                                    visible: micControls.driver === "outdated" && micControls.installable
                                    anchors.right: removeButton.left
                                    anchors.rightMargin: 8
                                    onClicked: pane.model.installMicrophone()
                                }
                                CapsuleButton {
                                    id: removeButton
                                    objectName: "removeButton"
                                    controlSize: "small"
                                    capsule: false
                                    title: "Remove\u2026"
                                    visible: micControls.driver === "installed" || micControls.driver === "outdated"
                                    anchors.right: parent.right
                                    onClicked: pane.model.removeMicrophone()
                                }
                            }
                        }
                    }
                }
                Footnote {
                    objectName: "microphoneFootnote"
                    // An empty problem text is still a problem text: only none brings the explanation back.
                    text: pane.model && pane.model.microphoneProblem !== undefined && pane.model.microphoneProblem !== null
                          ? pane.model.microphoneProblem
                          : !driverRow.installable && (driverRow.driver === "notInstalled" || driverRow.driver === "outdated")
                          ? pane.model.microphoneUnavailable
                          : "Lets apps here use the other Mac\u2019s microphone, and lets it play this Mac\u2019s sound. Installing needs this Mac\u2019s password, once."
                }
            }

            // The applications never shared.
            Column {
                objectName: "neverGroup"
                width: parent.width
                Heading { text: "Never share these apps" }
                Group {
                    PaneRow {
                        objectName: "passwordManagers"
                        Tile { id: lockTile; symbol: "lock.fill"; color: theme.grey }
                        Text {
                            anchors.left: lockTile.right
                            anchors.leftMargin: 10
                            anchors.verticalCenter: parent.verticalCenter
                            text: "Password managers"
                            font.pixelSize: 13
                            color: look.text
                        }
                        Text {
                            anchors.right: parent.right
                            anchors.verticalCenter: parent.verticalCenter
                            text: "Always"
                            font.pixelSize: 11
                            color: look.tertiary
                        }
                    }
                    Repeater {
                        model: pane.model ? pane.model.neverShare : null
                        delegate: Column {
                            id: appEntry
                            required property var entry
                            width: parent ? parent.width : 0
                            Hairline {}
                            PaneRow {
                                objectName: "appRow"
                                Image {
                                    id: appIcon
                                    anchors.verticalCenter: parent.verticalCenter
                                    width: 24
                                    height: 24
                                    sourceSize: Qt.size(48, 48)
                                    source: "image://settingsicon/" + encodeURIComponent(appEntry.entry.bundleID)
                                    Accessible.ignored: true
                                }
                                Text {
                                    objectName: "appName"
                                    anchors.left: appIcon.right
                                    anchors.leftMargin: 10
                                    anchors.right: minus.left
                                    anchors.rightMargin: 10
                                    anchors.verticalCenter: parent.verticalCenter
                                    text: appEntry.entry.name
                                    textFormat: Text.PlainText
                                    elide: Text.ElideRight
                                    font.pixelSize: 13
                                    color: look.text
                                }
                                PlainButton {
                                    id: minus
                                    objectName: "shareAgain"
                                    anchors.right: parent.right
                                    anchors.verticalCenter: parent.verticalCenter
                                    width: 22
                                    height: 22
                                    radius: 11
                                    color: colours.fill
                                    tooltip: "Share " + appEntry.entry.name + " again"
                                    Accessible.name: tooltip
                                    Symbol { anchors.centerIn: parent; name: "minus"; size: 10; color: look.secondary }
                                    onClicked: pane.model.removeApp(appEntry.entry.bundleID)
                                }
                            }
                        }
                    }
                    Hairline {}
                    PlainButton {
                        objectName: "addApp"
                        width: parent.width
                        height: 36
                        Accessible.name: "Add App\u2026"
                        Text {
                            x: 12
                            anchors.verticalCenter: parent.verticalCenter
                            text: "Add App\u2026"
                            font.pixelSize: 13
                            color: look.blue
                        }
                        onClicked: pane.model.addApp()
                    }
                }
                Footnote { text: "Hidden from every Mac that can open windows here. Adding an app closes its windows that are open on them." }
            }
        }
    }

    // A permission: a green badge when granted, else an orange button that asks for it.
    component Permission: Item {
        id: permission
        property string title
        property bool granted: true
        signal ask()
        implicitWidth: granted ? badgeRow.implicitWidth : needsRow.implicitWidth
        implicitHeight: 16
        width: implicitWidth
        height: implicitHeight
        Item {
            id: badgeRow
            objectName: "allowedBadge"
            visible: permission.granted
            implicitWidth: badge.width + 5 + allowedName.implicitWidth
            anchors.fill: parent
            Accessible.role: Accessible.StaticText
            Accessible.name: permission.title + " allowed"
            Rectangle {
                id: badge
                anchors.verticalCenter: parent.verticalCenter
                width: 14
                height: 14
                radius: 7
                color: look.green
                Symbol { anchors.centerIn: parent; name: "checkmark"; size: 8; color: "white" }
            }
            Text {
                id: allowedName
                anchors.left: badge.right
                anchors.leftMargin: 5
                anchors.verticalCenter: parent.verticalCenter
                text: permission.title
                font.pixelSize: 12
                color: look.secondary
            }
        }
        PlainButton {
            id: needsRow
            objectName: "needsButton"
            visible: !permission.granted
            implicitWidth: warning.width + 5 + needsText.implicitWidth
            anchors.fill: parent
            tooltip: "Turn on " + permission.title + " for this desktop session"
            Accessible.name: "Needs " + permission.title
            Symbol { id: warning; anchors.verticalCenter: parent.verticalCenter; name: "exclamationmark.triangle.fill"; size: 11; color: look.orange }
            Text {
                id: needsText
                anchors.left: warning.right
                anchors.leftMargin: 5
                anchors.verticalCenter: parent.verticalCenter
                text: "Needs " + permission.title
                font.pixelSize: 12
                color: look.orange
            }
            onClicked: permission.ask()
        }
    }

    // One paired Mac, with a hairline above it unless it is the first: its kind, name and
    // status, the three permission switches and Revoke. A pane may list many Macs, so a row is
    // made of few items: its buttons are plain shapes, and one mouse area of the row clicks
    // them and shows their tooltips.
    component PairedRow: Item {
        id: pairedRow
        objectName: "pairedRow"
        required property var entry
        required property int index
        readonly property real above: index > 0 ? 1 : 0
        // The button under the pointer, whose tooltip shows.
        property Item hovered: null
        width: parent ? parent.width : 0
        height: above + 52

        function buttonAt(x, y) {
            for (const button of [controlSwitch, soundSwitch, clipboardSwitch, revokeButton]) {
                if (button.contains(button.mapFromItem(pairedRow, x, y))) return button
            }
            return null
        }

        Hairline { visible: pairedRow.index > 0 }
        Rectangle {
            id: macTile
            x: 12
            y: pairedRow.above + 11
            width: 30
            height: 30
            radius: 8
            color: colours.fill
            Symbol { x: 8; y: 8; name: pairedRow.entry.symbol; size: 14; color: look.secondary }
        }
        Column {
            x: 52
            y: pairedRow.above + (52 - height) / 2
            width: switches.x - 8 - x
            spacing: 1
            Text {
                objectName: "macName"
                width: parent.width
                text: pairedRow.entry.name
                textFormat: Text.PlainText
                elide: Text.ElideRight
                maximumLineCount: 1
                font.pixelSize: 13
                color: look.text
            }
            Text {
                objectName: "macStatus"
                width: parent.width
                text: pairedRow.entry.status
                textFormat: Text.PlainText
                elide: Text.ElideRight
                maximumLineCount: 1
                font.pixelSize: 11
                color: pairedRow.entry.viewingNow ? colours.green : look.secondary
            }
        }
        Item {
            id: switches
            objectName: "permissionSwitches"
            x: revokeButton.x - 10 - width
            y: pairedRow.above + 15
            width: 22 * 3 + 3 * 2
            height: 22
            Accessible.role: Accessible.Grouping
            Accessible.name: pairedRow.entry.name + " permissions"
            SwitchButton {
                id: controlSwitch
                objectName: "controlSwitch"
                title: "Keyboard and mouse"
                symbol: "cursorarrow"
                allowed: pairedRow.entry.control
                onToggled: (value) => pane.model.setControl(pairedRow.entry.id, value)
            }
            SwitchButton {
                id: soundSwitch
                objectName: "soundSwitch"
                x: 25
                title: "App sound"
                symbol: "speaker.wave.2.fill"
                allowed: pairedRow.entry.sound
                onToggled: (value) => pane.model.setSound(pairedRow.entry.id, value)
            }
            SwitchButton {
                id: clipboardSwitch
                objectName: "clipboardSwitch"
                x: 50
                title: "Clipboard"
                symbol: "doc.on.clipboard"
                allowed: pairedRow.entry.clipboard
                onToggled: (value) => pane.model.setClipboard(pairedRow.entry.id, value)
            }
        }
        RowButton {
            id: revokeButton
            objectName: "revokeButton"
            x: pairedRow.width - 12 - width
            y: pairedRow.above + 15
            width: revokeLabel.implicitWidth + 20
            height: 22
            radius: 11
            color: colours.fill
            Accessible.name: "Revoke " + pairedRow.entry.name
            Text {
                id: revokeLabel
                anchors.centerIn: parent
                text: "Revoke"
                font.pixelSize: 12
                color: colours.danger
            }
            onClicked: pane.revoking = pairedRow.entry
        }
        MouseArea {
            anchors.fill: parent
            hoverEnabled: true
            onClicked: (mouse) => {
                const button = pairedRow.buttonAt(mouse.x, mouse.y)
                if (button) button.clicked()
            }
            onPositionChanged: (mouse) => pairedRow.hovered = pairedRow.buttonAt(mouse.x, mouse.y)
            onExited: pairedRow.hovered = null
        }
        Loader {
            active: pairedRow.hovered !== null && pairedRow.hovered.tooltip.length > 0
            sourceComponent: ToolTip {
                parent: pairedRow.hovered
                visible: true
                delay: 700
                text: pairedRow.hovered ? pairedRow.hovered.tooltip : ""
            }
        }
    }

    // A button of a paired row: a plain shape that the row's mouse area clicks.
    component RowButton: Rectangle {
        signal clicked()
        property string tooltip
        Accessible.role: Accessible.Button
        Accessible.onPressAction: clicked()
    }

    // One permission of a paired Mac: a click asks for the opposite of what the row shows.
    component SwitchButton: RowButton {
        id: switchButton
        property string title
        property string symbol
        property bool allowed: false
        signal toggled(bool value)
        width: 22
        height: 22
        radius: 11
        color: allowed ? colours.onBg : colours.fill
        tooltip: title + ": " + (allowed ? "allowed" : "not allowed") + ". Click to " + (allowed ? "turn it off" : "allow it") + "."
        Accessible.role: Accessible.CheckBox
        Accessible.name: title
        Accessible.description: allowed ? "allowed" : "not allowed"
        Accessible.checkable: true
        Accessible.checked: allowed
        Symbol { x: 6; y: 6; name: switchButton.symbol; size: 10; color: switchButton.allowed ? colours.onFg : theme.grey }
        onClicked: toggled(!allowed)
    }

    // The confirmation before a paired Mac is revoked.
    Rectangle {
        id: revokeDialog
        objectName: "revokeDialog"
        anchors.fill: parent
        visible: pane.revoking !== null
        // Escape answers Cancel.
        focus: visible
        color: Qt.rgba(0, 0, 0, 0.25)
        MouseArea { anchors.fill: parent }
        Keys.onEscapePressed: pane.revoking = null
        Rectangle {
            anchors.centerIn: parent
            width: 300
            height: dialogColumn.implicitHeight + 32
            radius: 12
            color: look.glass
            border.width: 0.5
            border.color: look.glassEdge
            Column {
                id: dialogColumn
                x: 16
                y: 16
                width: parent.width - 32
                spacing: 10
                Text {
                    objectName: "revokeTitle"
                    width: parent.width
                    text: pane.revoking ? "Revoke " + pane.revoking.name + "?" : ""
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    font.pixelSize: 13
                    font.weight: Font.DemiBold
                    color: look.text
                }
                Text {
                    objectName: "revokeMessage"
                    width: parent.width
                    text: pane.revoking ? pane.revoking.name + "\u2019s windows from this Mac close at once, and it must pair again with a new code." : ""
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    font.pixelSize: 11
                    color: look.secondary
                }
                Item {
                    width: parent.width
                    height: 24
                    CapsuleButton {
                        id: confirmRevoke
                        objectName: "confirmRevoke"
                        title: "Revoke"
                        prominent: true
                        accent: look.red
                        capsule: false
                        anchors.right: parent.right
                        onClicked: {
                            const id = pane.revoking.id
                            pane.revoking = null
                            pane.model.revoke(id)
                        }
                    }
                    CapsuleButton {
                        objectName: "cancelRevoke"
                        title: "Cancel"
                        capsule: false
                        anchors.right: confirmRevoke.left
                        anchors.rightMargin: 8
                        onClicked: pane.revoking = null
                    }
                }
            }
        }
    }

    // "Add App…": the installed applications by name; choosing one never shares it.
    Rectangle {
        id: chooser
        objectName: "appChooser"
        anchors.fill: parent
        visible: pane.model ? pane.model.choices.length > 0 : false
        color: Qt.rgba(0, 0, 0, 0.25)
        MouseArea { anchors.fill: parent }
        Rectangle {
            anchors.centerIn: parent
            width: 340
            height: Math.min(parent.height - 40, 420)
            radius: 12
            color: look.glass
            border.width: 0.5
            border.color: look.glassEdge
            Text {
                id: chooserTitle
                x: 16
                y: 14
                text: "Never Share an App"
                font.pixelSize: 13
                font.weight: Font.DemiBold
                color: look.text
            }
            ListView {
                id: choiceList
                objectName: "choiceList"
                anchors.top: chooserTitle.bottom
                anchors.topMargin: 10
                anchors.bottom: chooserButtons.top
                anchors.bottomMargin: 10
                x: 8
                width: parent.width - 16
                clip: true
                model: pane.model ? pane.model.choices : []
                ScrollBar.vertical: ScrollBar {}
                delegate: PlainButton {
                    id: choice
                    objectName: "choice"
                    required property var modelData
                    width: choiceList.width
                    height: 32
                    radius: 6
                    Accessible.name: modelData.name
                    Image {
                        id: choiceIcon
                        x: 8
                        anchors.verticalCenter: parent.verticalCenter
                        width: 20
                        height: 20
                        sourceSize: Qt.size(40, 40)
                        source: "image://settingsicon/" + encodeURIComponent(choice.modelData.bundleID)
                    }
                    Text {
                        anchors.left: choiceIcon.right
                        anchors.leftMargin: 8
                        anchors.right: parent.right
                        anchors.verticalCenter: parent.verticalCenter
                        text: choice.modelData.name
                        textFormat: Text.PlainText
                        elide: Text.ElideRight
                        font.pixelSize: 13
                        color: look.text
                    }
                    onClicked: pane.model.choose(modelData.bundleID)
                }
            }
            Item {
                id: chooserButtons
                anchors.bottom: parent.bottom
                anchors.bottomMargin: 14
                x: 16
                width: parent.width - 32
                height: 24
                CapsuleButton {
                    objectName: "cancelChoice"
                    title: "Cancel"
                    capsule: false
                    anchors.right: parent.right
                    onClicked: pane.model.choose("")
                }
            }
        }
    }
}
