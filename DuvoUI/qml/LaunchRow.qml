import QtQuick
import QtQuick.Controls.Basic

// An application the search could start on an online Mac.
SearchRow {
    id: launch
    required property var app
    objectName: "launchRow"
    bundleID: app.bundleID
    appName: app.name
    firstLine: app.name
    secondLine: app.launching ? "Opening on " + mac.name + "\u2026" : "Not open \u00b7 " + mac.name
    clickable: !app.launching
    Accessible.name: "Open " + app.name + " on " + mac.name
    onActivated: picker.launch(mac.id, app.bundleID)
    BusyIndicator {
        visible: launch.app.launching
        running: visible
        width: 16
        height: 16
    }
}
