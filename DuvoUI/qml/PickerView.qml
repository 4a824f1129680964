import QtQuick
import QtQuick.Controls.Basic

// The content of the "Windows" window: header (title, list/grid switch, search, Mac chips), the
// Macs' sections or the search results, and the footer with the sharing switch. Reads the
// context properties `picker` (PickerModel) and `look` (Look).
FocusScope {
    id: view
    property int fixedColumns: -1
    readonly property int columnCount: fixedColumns > 0 ? fixedColumns : Math.max(1, picker.columns)
    readonly property bool searching: search.input.activeFocus

    implicitWidth: 380
    implicitHeight: 620
    width: Math.max(380, parent ? parent.width : implicitWidth)
    height: Math.max(420, parent ? parent.height : implicitHeight)
    focus: true

    Rectangle { anchors.fill: parent; color: look.board.window }
    Rectangle { anchors.fill: parent; color: look.windowBackground; opacity: 0.6 }

    Keys.onPressed: event => {
        if (view.searching || event.isAutoRepeat) return
        if (event.modifiers & (Qt.ControlModifier | Qt.AltModifier | Qt.MetaModifier)) return
        if (!picker.startsSearch(event.text)) return
        picker.query = picker.query + event.text
        search.input.forceActiveFocus()
        search.input.cursorPosition = search.input.text.length
        event.accepted = true
    }
    // Escape first clears a search, then closes the window.
    Keys.onEscapePressed: {
        if (picker.query !== "") {
            picker.query = ""
            view.forceActiveFocus()
        } else if (view.Window.window) {
            view.Window.window.close()
        }
    }
    Shortcut {
        sequence: "Ctrl+F"
        onActivated: search.input.forceActiveFocus()
    }
    Shortcut {
        sequence: "Ctrl+,"
        onActivated: picker.showSettings()
    }
    Shortcut {
        sequence: "Ctrl+Q"
        enabled: picker.standsAlone
        onActivated: picker.quit()
    }

    Rectangle {
        id: header
        objectName: "header"
        width: parent.width
        height: headerColumn.implicitHeight + 6 + 12
        color: look.board.glass
        z: 1
        Column {
            id: headerColumn
            x: 12
            y: 6
            width: parent.width - 24
            spacing: 10
            Item {
                width: parent.width
                height: 40
                Text {
                    anchors.centerIn: parent
                    text: "Windows"
                    font.pixelSize: 13
                    font.weight: Font.DemiBold
                    color: look.primary
                }
                ViewSwitch {
                    objectName: "viewSwitch"
                    anchors.right: parent.right
                    anchors.verticalCenter: parent.verticalCenter
                    list: picker.listView
                    onChosen: value => picker.listView = value
                }
            }
            SearchField {
                id: search
                objectName: "searchField"
                width: parent.width
                placeholder: "Search apps and windows"
                fieldHeight: 32
                showsShortcut: true
            }
            // Without a tray nothing else tells of a missing permission or a failure.
            PermissionBanners {
                objectName: "banners"
                visible: picker.standsAlone
                width: parent.width
            }
            WarningLine {
                objectName: "warningLine"
                visible: picker.standsAlone && hasProblem
                width: parent.width
            }
            // The popover lists these too; without a tray this is the one place to stop one.
            SharedNow {
                objectName: "sharedNow"
                visible: picker.standsAlone && picker.sharedNow.length > 0
                width: parent.width
            }
            MacChips {
                objectName: "macChips"
                visible: picker.macs.length > 0
                width: parent.width
                height_: 28
                allTitle: "All Macs"
                selected: picker.selectedMac
                onSelect: id => picker.selectedMac = id
            }
        }
        Rectangle { anchors.bottom: parent.bottom; width: parent.width; height: 0.5; color: look.board.hair }
    }

    Item {
        id: content
        anchors.top: header.bottom
        anchors.bottom: footer.top
        width: parent.width
        clip: true

        NoMacs {
            anchors.fill: parent
            visible: picker.macs.length === 0
        }

        Flickable {
            id: sections
            objectName: "sections"
            anchors.fill: parent
            visible: picker.macs.length > 0 && picker.trimmed(picker.query).length === 0
            contentHeight: sectionColumn.implicitHeight + 24
            boundsBehavior: Flickable.StopAtBounds
            ScrollBar.vertical: ScrollBar {}
            Column {
                id: sectionColumn
                x: 12
                y: 12
                width: sections.width - 24
                spacing: 14
                // Keyed rows: a change of one Mac's windows re-draws only the tiles or rows
                // whose application changed, never the whole list.
                Repeater {
                    model: sections.visible ? picker.shownMacList : null
                    delegate: Column {
                        id: group
                        required property var entry
                        readonly property var mac: entry
                        readonly property var apps: picker.appList(mac.id)
                        readonly property var others: picker.otherAppList(mac.id)
                        readonly property bool usable: mac.state === "connecting"
                            || (mac.state === "online" && !mac.locked && mac.canShare)
                        objectName: "group-" + mac.id
                        width: sectionColumn.width
                        spacing: 4

                        MacHeader { width: group.width; mac: group.mac }
                        Item {
                            visible: group.mac.state === "online"
                            width: group.width
                            height: visible ? 30 : 0
                            MacAudioRow { y: 2; width: parent.width; mac: group.mac; showName: false }
                        }
                        OfflineCard {
                            visible: group.mac.state === "offline"
                            x: 8
                            width: group.width - 8
                            height: visible ? implicitHeight : 0
                            mac: group.mac
                        }
                        LockedCard {
                            visible: group.mac.state === "online" && group.mac.locked
                            x: 8
                            width: group.width - 8
                            height: visible ? implicitHeight : 0
                            mac: group.mac
                        }
                        CantShareCard {
                            visible: group.mac.state === "online" && !group.mac.locked && !group.mac.canShare
                            x: 8
                            width: group.width - 8
                            height: visible ? implicitHeight : 0
                            mac: group.mac
                        }
                        Item {
                            visible: group.mac.state === "online" && !group.mac.locked && group.mac.canShare && group.mac.stageManager
                            width: group.width
                            height: visible ? stageNote.implicitHeight + 2 : 0
                            StageManagerNote { id: stageNote; x: 8; width: parent.width - 8; mac: group.mac }
                        }
                        // The column leaves it out while hidden; a height bound to its own
                        // wrapped text's height would loop.
                        NoWindowsNote {
                            visible: group.usable && group.apps.count === 0
                            width: group.width
                            mac: group.mac
                        }
                        Column {
                            objectName: "appRows"
                            visible: group.usable && group.apps.count > 0 && picker.listView
                            width: group.width
                            spacing: 2
                            Repeater {
                                model: parent.visible ? group.apps : null
                                delegate: AppRow {
                                    required property var entry
                                    width: group.width
                                    mac: group.mac
                                    app: entry
                                }
                            }
                        }
                        Grid {
                            id: tiles
                            objectName: "appGrid"
                            visible: group.usable && group.apps.count > 0 && !picker.listView
                            columns: view.columnCount
                            columnSpacing: 6
                            rowSpacing: 6
                            Repeater {
                                model: tiles.visible ? group.apps : null
                                delegate: AppTile {
                                    required property var entry
                                    objectName: "tile-" + entry.id
                                    width: (group.width - 6 * (view.columnCount - 1)) / view.columnCount
                                    mac: group.mac
                                    app: entry
                                    iconSize: 52
                                }
                            }
                        }
                        OtherApps {
                            visible: group.usable && group.others.count > 0
                            width: group.width
                            height: visible ? implicitHeight : 0
                            mac: group.mac
                            apps: visible ? group.others : null
                            columns: view.columnCount
                            iconSize: 52
                            list: picker.listView
                        }
                    }
                }
            }
        }

        Flickable {
            id: results
            objectName: "results"
            anchors.fill: parent
            visible: picker.macs.length > 0 && !sections.visible
            contentHeight: resultColumn.implicitHeight + 20
            boundsBehavior: Flickable.StopAtBounds
            ScrollBar.vertical: ScrollBar {}
            Column {
                id: resultColumn
                x: 10
                y: 10
                width: results.width - 20
                Text {
                    objectName: "noMatch"
                    visible: results.visible && picker.matchList.count === 0 && picker.launchMatchList.count === 0
                    width: parent.width
                    topPadding: 24
                    horizontalAlignment: Text.AlignHCenter
                    wrapMode: Text.WordWrap
                    textFormat: Text.PlainText
                    text: "No window matches \u201c" + picker.query + "\u201d."
                    font.pixelSize: 12
                    color: look.secondary
                }
                Repeater {
                    model: results.visible ? picker.matchList : null
                    delegate: MatchRow {
                        required property var entry
                        width: resultColumn.width
                        mac: entry.mac
                        window: entry.window
                    }
                }
                Repeater {
                    model: results.visible ? picker.launchMatchList : null
                    delegate: LaunchRow {
                        required property var entry
                        width: resultColumn.width
                        mac: entry.mac
                        app: entry.app
                    }
                }
            }
        }
    }

    Rectangle {
        id: footer
        objectName: "footer"
        anchors.bottom: parent.bottom
        width: parent.width
        height: 44
        color: look.board.glass
        Rectangle { width: parent.width; height: 0.5; color: look.board.hair }

        component FooterButton: Item {
            property string symbol
            property string label
            signal clicked()
            width: 28
            height: 28
            Accessible.role: Accessible.Button
            Accessible.name: label
            Glyph { anchors.centerIn: parent; name: parent.symbol; size: 13; color: look.secondary }
            MouseArea {
                id: footerMouse
                anchors.fill: parent
                hoverEnabled: true
                onClicked: parent.clicked()
            }
            Loader {
                id: hintLoader
                active: footerMouse.containsMouse
                sourceComponent: Hint {
                    text: hintLoader.parent.label
                    visible: true
                }
            }
        }

        Row {
            x: 10
            anchors.verticalCenter: parent.verticalCenter
            spacing: 2
            FooterButton { symbol: "plus"; label: "Add a Mac"; onClicked: picker.addMac() }
            FooterButton { symbol: "gearshape"; label: "Settings"; onClicked: picker.showSettings() }
            FooterButton { symbol: "arrow.clockwise"; label: "Refresh"; onClicked: picker.refresh() }
            FooterButton {
                objectName: "aboutButton"
                visible: picker.standsAlone
                symbol: "info.circle"
                label: "About Duvo"
                onClicked: picker.showAbout()
            }
            FooterButton {
                objectName: "quitButton"
                visible: picker.standsAlone
                symbol: "xmark.circle.fill"
                label: "Quit Duvo"
                onClicked: picker.quit()
            }
        }
        Row {
            anchors.right: parent.right
            anchors.rightMargin: 10
            anchors.verticalCenter: parent.verticalCenter
            spacing: 2
            Rectangle {
                objectName: "statusDot"
                anchors.verticalCenter: parent.verticalCenter
                width: 6
                height: 6
                radius: 3
                color: !picker.shareThisMac ? look.secondary : picker.screenRecordingMissing ? look.orange : look.green
            }
            Text {
                anchors.verticalCenter: parent.verticalCenter
                leftPadding: 4
                rightPadding: 4
                text: "Share this Mac"
                font.pixelSize: 12
                color: look.secondary
            }
            Toggle {
                objectName: "shareSwitch"
                anchors.verticalCenter: parent.verticalCenter
                mini: true
                label: "Share this Mac"
                checked: picker.shareThisMac
                enabled: picker.shareAvailable
                onToggled: on => picker.share(on)
            }
        }
    }
}
