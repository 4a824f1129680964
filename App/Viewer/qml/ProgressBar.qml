import QtQuick

// The small indeterminate bar of the opening cover: a 40 pt segment in the accent colour
// sliding along a 120 pt track, or standing still in the middle when motion is reduced.
Item {
    id: bar
    required property color accent
    required property bool moving
    property bool phase: false

    width: 120
    height: 3
    clip: true

    Rectangle {
        anchors.fill: parent
        radius: 1.5
        color: theme.quaternaryFill
    }

    Rectangle {
        id: segment
        width: 40
        height: 3
        radius: 1.5
        color: bar.accent
        x: bar.moving ? (bar.phase ? 80 : 0) : 40

        Behavior on x {
            enabled: bar.moving
            NumberAnimation { duration: 900; easing.type: Easing.InOutQuad }
        }
    }

    Timer {
        interval: 900
        repeat: true
        running: bar.moving
        triggeredOnStart: true
        onTriggered: bar.phase = !bar.phase
    }
}
