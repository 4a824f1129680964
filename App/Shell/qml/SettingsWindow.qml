import QtQuick

// The settings window's content: the Sharing pane over the settings bridge's model.
SharingSettingsView {
    id: settings

    // Escape closes the window, unless it answers the revoke confirmation.
    Shortcut {
        sequence: "Escape"
        enabled: settings.revoking === null
        onActivated: if (settings.Window.window) settings.Window.window.close()
    }
}
