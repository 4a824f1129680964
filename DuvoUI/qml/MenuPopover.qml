import QtQuick
import QtQuick.Controls.Basic

// The tray popup: search, the Macs' apps or up to eight results, the sound card, this Mac's
// sharing, a warning line and the menu rows. It keeps its own choice of Mac, starting from the
// model's popover Mac; it never writes the picker window's choice.
FocusScope {
    id: popover
    // The chip choice: undefined until a chip is clicked, then "" for all Macs or a Mac's id.
    property var chip: undefined
    property var expanded: ({})
    readonly property string chosen: chip !== undefined ? chip : (picker.popoverMac ? picker.popoverMac.id : "")
    readonly property var shownMacs: chosen === "" ? picker.macs : picker.macs.filter(mac => mac.id === chosen)
    readonly property string trimmedQuery: picker.trimmed(picker.query)

    width: 340
    implicitWidth: 340
    implicitHeight: column.implicitHeight + 20
    height: implicitHeight

    Rectangle { anchors.fill: parent; color: look.board.popover }

    Shortcut { sequence: "Ctrl+,"; onActivated: picker.showSettings() }
    Shortcut { sequence: "Ctrl+Q"; onActivated: picker.quit() }

    function toggle(id) {
        const next = Object.assign({}, expanded)
        if (next[id]) delete next[id]
        else next[id] = true
        expanded = next
    }

    // The popover's own search: windows of the Macs it shows, then the launches the model
    // offers for them, eight at most, windows first.
    readonly property var results: {
        if (trimmedQuery.length === 0) return []
        const shownIDs = shownMacs.map(mac => mac.id)
        const windows = []
        for (const match of picker.matchesIn(shownIDs, picker.query)) windows.push(match)
        const launches = picker.launchMatches.filter(pair => shownIDs.indexOf(pair.mac.id) >= 0)
        const rows = windows.slice(0, 8).map(pair => ({kind: "window", mac: pair.mac, window: pair.window}))
        const room = Math.max(0, Math.min(8 - windows.length, launches.length))
        return rows.concat(launches.slice(0, room).map(pair => ({kind: "launch", mac: pair.mac, app: pair.app})))
    }

    Column {
        id: column
        x: 10
        y: 10
        width: parent.width - 20
        spacing: 10

        Row {
            spacing: 8
            SearchField {
                width: column.width - 38
                placeholder: "Search"
                fieldHeight: 30
                showsShortcut: false
            }
            Rectangle {
                width: 30
                height: 30
                radius: 15
                objectName: "openPickerButton"
                color: look.board.fill
                Accessible.role: Accessible.Button
                Accessible.name: "Open the Windows window"
                Glyph { anchors.centerIn: parent; name: "arrow.up.forward.app"; size: 13; color: look.secondary }
                MouseArea { anchors.fill: parent; onClicked: picker.showPicker() }
            }
        }

        Column {
            visible: picker.macs.length === 0
            width: column.width
            topPadding: 8
            bottomPadding: 8
            spacing: 6
            Text { anchors.horizontalCenter: parent.horizontalCenter; text: "No Macs yet"; font.pixelSize: 13; font.weight: Font.DemiBold; color: look.primary }
            SmallButton { anchors.horizontalCenter: parent.horizontalCenter; text: "Add a Mac\u2026"; onClicked: picker.addMac() }
        }

        MacChips {
            objectName: "popoverChips"
            visible: picker.macs.length > 0
            width: column.width
            height_: 26
            allTitle: "All"
            selected: popover.chosen
            onSelect: id => popover.chip = id
        }

        Column {
            id: grid
            objectName: "popoverGrid"
            visible: picker.macs.length > 0
            width: column.width
            spacing: 6

            // Keyed rows of every Mac, the ones not chosen hidden: a change of one Mac's windows
            // re-draws only the tiles whose application changed.
            Repeater {
                model: grid.visible && popover.trimmedQuery.length === 0 ? picker.macList : null
                delegate: Column {
                    id: section
                    required property var entry
                    readonly property var mac: entry
                    readonly property var apps: picker.appList(mac.id)
                    readonly property var others: picker.otherAppList(mac.id)
                    readonly property bool usable: mac.state === "connecting"
                        || (mac.state === "online" && !mac.locked && mac.canShare)
                    readonly property bool open: popover.expanded[mac.id] === true
                    visible: popover.chosen === "" || popover.chosen === mac.id
                    width: grid.width
                    spacing: 6

                    MacHeader { visible: popover.shownMacs.length >= 2; width: section.width; height: visible ? 24 : 0; mac: section.mac }
                    OfflineCard { visible: section.mac.state === "offline"; width: section.width; height: visible ? implicitHeight : 0; mac: section.mac }
                    LockedCard { visible: section.mac.state === "online" && section.mac.locked; width: section.width; height: visible ? implicitHeight : 0; mac: section.mac }
                    CantShareCard {
                        visible: section.mac.state === "online" && !section.mac.locked && !section.mac.canShare
                        width: section.width
                        height: visible ? implicitHeight : 0
                        mac: section.mac
                    }
                    StageManagerNote {
                        visible: section.mac.state === "online" && !section.mac.locked && section.mac.canShare && section.mac.stageManager
                        width: section.width
                        height: visible ? implicitHeight : 0
                        mac: section.mac
                    }
                    NoWindowsNote { visible: section.usable && section.apps.count === 0; width: section.width; mac: section.mac }
                    Grid {
                        visible: section.usable && section.apps.count > 0
                        columns: 5
                        rowSpacing: 4
                        Repeater {
                            model: parent.visible ? section.apps : null
                            delegate: AppTile {
                                required property var entry
                                objectName: "popoverTile"
                                width: section.width / 5
                                mac: section.mac
                                app: entry
                                iconSize: 44
                            }
                        }
                    }
                    Item {
                        objectName: "allAppsRow"
                        visible: section.usable && section.mac.state === "online" && section.others.count > 0
                        width: section.width
                        height: visible ? 26 : 0
                        Accessible.role: Accessible.Button
                        Accessible.name: section.open ? "Hide " + section.mac.name + "\u2019s other apps"
                                                      : "Show " + section.mac.name + "\u2019s other apps, " + section.others.count
                        Row {
                            x: 8
                            anchors.verticalCenter: parent.verticalCenter
                            spacing: 6
                            Glyph { anchors.verticalCenter: parent.verticalCenter; name: "chevron.right"; size: 10; color: look.secondary; rotation: section.open ? 90 : 0 }
                            Text { text: "All Apps (" + section.others.count + ")"; font.pixelSize: 13; color: look.primary }
                        }
                        MouseArea { anchors.fill: parent; onClicked: popover.toggle(section.mac.id) }
                    }
                    Flickable {
                        objectName: "allAppsList"
                        visible: section.open && section.others.count > 0
                        width: section.width
                        height: visible ? Math.min(Math.ceil(section.others.count / 5) * 77, 300) : 0
                        contentHeight: otherGrid.implicitHeight
                        clip: true
                        boundsBehavior: Flickable.StopAtBounds
                        ScrollBar.vertical: ScrollBar {}
                        Grid {
                            id: otherGrid
                            columns: 5
                            rowSpacing: 4
                            Repeater {
                                model: section.open ? section.others : null
                                delegate: OtherAppTile {
                                    required property var entry
                                    width: section.width / 5
                                    mac: section.mac
                                    app: entry
                                    iconSize: 44
                                }
                            }
                        }
                    }
                }
            }

            Text {
                objectName: "popoverNoMatch"
                visible: popover.trimmedQuery.length > 0 && popover.results.length === 0
                padding: 6
                text: "No window matches."
                font.pixelSize: 12
                color: look.secondary
            }
            Repeater {
                model: popover.results
                delegate: Loader {
                    required property var modelData
                    width: grid.width
                    sourceComponent: modelData.kind === "window" ? matchRow : launchRow
                    Component { id: matchRow; MatchRow { width: grid.width; mac: modelData.mac; window: modelData.window } }
                    Component { id: launchRow; LaunchRow { width: grid.width; mac: modelData.mac; app: modelData.app } }
                }
            }
        }

        AudioCard { width: column.width }

        Rectangle {
            id: shareCard
            objectName: "shareCard"
            width: column.width
            height: shareColumn.implicitHeight + 20
            radius: 14
            color: look.board.card
            Column {
                id: shareColumn
                x: 12
                y: 10
                width: parent.width - 24
                spacing: 8
                Item {
                    width: parent.width
                    height: 28
                    Rectangle {
                        id: displayIcon
                        width: 28
                        height: 28
                        radius: 8
                        color: look.blue
                        Glyph { anchors.centerIn: parent; name: "display"; size: 15; color: "white" }
                    }
                    Column {
                        anchors.left: displayIcon.right
                        anchors.leftMargin: 10
                        anchors.verticalCenter: parent.verticalCenter
                        spacing: 1
                        Text { text: "Share this Mac"; font.pixelSize: 13; font.weight: Font.DemiBold; color: look.primary }
                        Text {
                            objectName: "shareStatusLine"
                            readonly property bool warning: picker.shareThisMac && picker.screenRecordingMissing
                            text: warning ? "Needs Screen Recording" : picker.shareStatus
                            textFormat: Text.PlainText
                            font.pixelSize: 11
                            color: warning ? look.orange : look.secondary
                        }
                    }
                    Toggle {
                        objectName: "shareToggle"
                        anchors.right: parent.right
                        anchors.verticalCenter: parent.verticalCenter
                        label: "Share this Mac"
                        checked: picker.shareThisMac
                        enabled: picker.shareAvailable
                        onToggled: on => picker.share(on)
                    }
                }
                PermissionBanners { width: parent.width }
                SharedNow { width: parent.width }
            }
        }

        WarningLine { width: column.width }

        Rectangle { width: column.width; height: 0.5; color: look.board.hair }

        Column {
            objectName: "menuRows"
            width: column.width
            MenuRow {
                objectName: "updateRow"
                visible: picker.updateWaiting !== undefined && picker.updateWaiting !== null
                height: visible ? 26 : 0
                width: parent.width
                title: "Restart to Update"
                shortcut: picker.updateWaiting ? picker.updateWaiting : ""
                onTriggered: picker.installUpdate()
            }
            MenuRow { objectName: "addMacRow"; width: parent.width; title: "Add a Mac\u2026"; onTriggered: picker.addMac() }
            MenuRow { objectName: "settingsRow"; width: parent.width; title: "Settings\u2026"; shortcut: "Ctrl+,"; onTriggered: picker.showSettings() }
            Item { width: parent.width; height: 11; Rectangle { y: 5; width: parent.width; height: 0.5; color: look.board.hair } }
            MenuRow { objectName: "aboutRow"; width: parent.width; title: "About Duvo"; onTriggered: picker.showAbout() }
            MenuRow { objectName: "quitRow"; width: parent.width; title: "Quit Duvo"; shortcut: "Ctrl+Q"; onTriggered: picker.quit() }
        }
    }
}
