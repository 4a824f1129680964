import QtQuick

// This Mac shares but lacks a permission: Screen Recording first, then Accessibility (the AT-SPI
// bus, on Linux). X11 keeps no gate on reading the screen, so Screen Recording has nothing to
// turn on and its banner no button; the accessibility bus is turned on from here.
Column {
    id: banners
    spacing: 8
    Rectangle {
        objectName: "screenRecordingBanner"
        visible: picker.shareThisMac && picker.screenRecordingMissing
        width: parent.width
        height: visible ? recording.implicitHeight + 20 : 0
        radius: 10
        color: Qt.rgba(look.orange.r, look.orange.g, look.orange.b, 0.14)
        Column {
            id: recording
            x: 10
            y: 10
            width: parent.width - 20
            spacing: 6
            Item {
                width: parent.width
                height: recordingText.implicitHeight
                Glyph { id: warning; name: "exclamationmark.triangle.fill"; size: 12; color: look.orange }
                Text {
                    id: recordingText
                    anchors.left: warning.right
                    anchors.leftMargin: 6
                    anchors.right: parent.right
                    wrapMode: Text.WordWrap
                    text: "Screen Recording is off. Paired Macs can\u2019t see any windows."
                    font.pixelSize: 12
                    color: look.primary
                }
            }
        }
    }
    QuietPanel {
        objectName: "accessibilityBanner"
        visible: picker.shareThisMac && picker.accessibilityMissing
        width: parent.width
        height: visible ? implicitHeight : 0
        horizontal: 10
        radius: 10
        implicitHeight: Math.max(infoText.implicitHeight, allow.implicitHeight) + 20
        Item {
            width: parent.width
            height: Math.max(infoText.implicitHeight, allow.implicitHeight)
            Glyph { id: info; name: "info.circle"; size: 12; color: look.secondary }
            Text {
                id: infoText
                anchors.left: info.right
                anchors.leftMargin: 8
                anchors.right: allow.left
                anchors.rightMargin: 8
                wrapMode: Text.WordWrap
                text: "Accessibility is off: others can view windows but not type or click."
                font.pixelSize: 12
                color: look.secondary
            }
            SmallButton {
                id: allow
                objectName: "allowAccessibilityButton"
                anchors.right: parent.right
                text: "Turn On"
                onClicked: picker.openSettings(false)
            }
        }
    }
}
