import QtQuick

// The picker's empty state: no Mac to open windows from is paired yet. This Mac may share
// all the same: then it says so, rather than ask for the sharing it already does.
Item {
    Column {
        anchors.centerIn: parent
        width: parent.width - 48
        spacing: 10
        Glyph { anchors.horizontalCenter: parent.horizontalCenter; name: "macbook.and.macmini"; size: 34; color: look.secondary }
        Text {
            objectName: "noMacsTitle"
            anchors.horizontalCenter: parent.horizontalCenter
            text: picker.shareThisMac ? "No Macs to open yet" : "No Macs yet"
            font.pixelSize: 15
            font.weight: Font.DemiBold
            color: look.primary
        }
        Text {
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.WordWrap
            objectName: "noMacsHint"
            text: (picker.shareThisMac ? "This Mac is shared with the Macs paired with it. To open another Mac\u2019s windows here, turn on \u201cShare this Mac\u201d in Duvo on it" : "Turn on \u201cShare this Mac\u201d in Duvo on the other Mac")
                  + ", then add it here."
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
