import QtQuick

// The settings window's content: the Sharing pane over the settings bridge's model.
SharingSettingsView {
    id: settings
}
