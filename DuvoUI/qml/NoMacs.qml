import QtQuick

// The picker's empty state: no Mac is paired yet.
Item {
    Column {
        anchors.centerIn: parent
        width: parent.width - 48
        spacing: 10
        Glyph { anchors.horizontalCenter: parent.horizontalCenter; name: "macbook.and.macmini"; size: 34; color: look.secondary }
        Text {
            anchors.horizontalCenter: parent.horizontalCenter
            text: "No Macs yet"
            font.pixelSize: 15
            font.weight: Font.DemiBold
            color: look.primary
        }
        Text {
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.WordWrap
            text: "Turn on \u201cShare this Mac\u201d in Duvo on the other Mac, then add it here."
            font.pixelSize: 12
            color: look.secondary
        }
        SmallButton {
            anchors.horizontalCenter: parent.horizontalCenter
            text: "Add a Mac\u2026"
            prominent: true
            small: false
            onClicked: picker.addMac()
        }
    }
}
