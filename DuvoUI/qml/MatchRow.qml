import QtQuick

// A window found by the search; a click opens it here.
SearchRow {
    id: match
    required property var window
    objectName: "matchRow"
    bundleID: window.bundleID
    appName: window.app
    firstLine: window.title.length > 0 ? window.title : window.app
    secondLine: [window.app, window.display, window.place].filter(part => part !== undefined && part !== null).join(" \u00b7 ")
    clickable: mac.state === "online"
    onActivated: picker.openWindows(mac.id, [window.id])
    Glyph {
        visible: match.window.isOpen
        name: "checkmark.circle.fill"
        size: 13
        color: look.accent(match.mac.accent)
    }
}
