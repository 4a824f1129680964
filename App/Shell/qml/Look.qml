import QtQuick

// The adaptive colours of the application's views, light or dark with the theme (or forced
// dark inside a night band).
QtObject {
    property bool dark: theme.dark

    readonly property color blue: dark ? "#0a84ff" : "#007aff"
    readonly property color pink: dark ? "#ff375f" : "#ff2d55"
    readonly property color orange: dark ? "#ff9f0a" : "#ff9500"
    readonly property color red: dark ? "#ff453a" : "#ff3b30"
    // The view framework's fixed green, the same in both appearances.
    readonly property color green: "#34c759"
    readonly property color text: dark ? Qt.rgba(1, 1, 1, 0.85) : Qt.rgba(0, 0, 0, 0.85)
    readonly property color secondary: dark ? Qt.rgba(1, 1, 1, 0.55) : Qt.rgba(0, 0, 0, 0.5)
    readonly property color tertiary: dark ? Qt.rgba(1, 1, 1, 0.25) : Qt.rgba(0, 0, 0, 0.26)
    readonly property color separator: dark ? Qt.rgba(1, 1, 1, 0.1) : Qt.rgba(0, 0, 0, 0.1)
    readonly property color quaternaryFill: dark ? Qt.rgba(1, 1, 1, 0.1) : Qt.rgba(0, 0, 0, 0.05)
    readonly property color window: dark ? "#1e1e1e" : "#ececec"
    // The list boxes' ground: the text background.
    readonly property color ground: dark ? "#262626" : "#ffffff"
    // The secondary level of the window background, over the glass.
    readonly property color windowSecondary: dark ? Qt.rgba(1, 1, 1, 0.06) : Qt.rgba(1, 1, 1, 0.55)
    // The regular glass material: a frosted, nearly opaque sheet.
    readonly property color glass: dark ? Qt.rgba(0.17, 0.17, 0.19, 0.96) : Qt.rgba(0.97, 0.97, 0.98, 0.96)
    readonly property color glassEdge: dark ? Qt.rgba(1, 1, 1, 0.14) : Qt.rgba(0, 0, 0, 0.12)
    readonly property color plainButton: dark ? Qt.rgba(1, 1, 1, 0.16) : Qt.rgba(0, 0, 0, 0.07)
}
