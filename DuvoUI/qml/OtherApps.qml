import QtQuick

// A Mac's applications without windows, headed "Other Apps", as tiles or rows.
Column {
    id: section
    required property var mac
    // Keyed rows of the applications (the model's otherAppList).
    required property var apps
    property int columns: 5
    property real iconSize: 52
    property bool list: false

    spacing: 6
    Text {
        leftPadding: 8
        topPadding: 8
        text: "Other Apps"
        font.pixelSize: 11
        font.weight: Font.DemiBold
        color: look.secondary
        Accessible.role: Accessible.Heading
    }
    Column {
        visible: section.list
        width: parent.width
        spacing: 2
        Repeater {
            model: section.list ? section.apps : null
            delegate: OtherAppRow {
                required property var entry
                width: section.width
                mac: section.mac
                app: entry
            }
        }
    }
    Grid {
        visible: !section.list
        columns: Math.max(1, section.columns)
        columnSpacing: 6
        rowSpacing: 6
        Repeater {
            model: section.list ? null : section.apps
            delegate: OtherAppTile {
                required property var entry
                width: (section.width - 6 * (Math.max(1, section.columns) - 1)) / Math.max(1, section.columns)
                mac: section.mac
                app: entry
                iconSize: section.iconSize
            }
        }
    }
}
