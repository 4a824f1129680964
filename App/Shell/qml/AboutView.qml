import QtQuick

// The About window: icon, name, wordmark, tagline, version, the update check and the web site.
Column {
    id: about
    property url icon: "AppIcon.svg"
    // Given by whoever makes the view, from the application's bundle.
    property string version: "Version 1.0 (1)"
    // Whether the bundle names an update feed: without one there is nothing to check.
    property bool updatesOn: true
    // Where the check the person asked for stands: empty until they ask.
    property string checkResult: ""
    readonly property string site: "duvo.fenwarik.com"
    signal checkUpdates()

    width: 380
    spacing: 0

    Look { id: look }

    NightBand {
        width: parent.width
        height: bandColumn.height
        Column {
            id: bandColumn
            width: parent.width
            topPadding: 36
            bottomPadding: 28
            spacing: 10
            Image {
                objectName: "appIcon"
                anchors.horizontalCenter: parent.horizontalCenter
                width: 96
                height: 96
                sourceSize: Qt.size(192, 192)
                source: about.icon
                Accessible.ignored: true
            }
            Text {
                anchors.horizontalCenter: parent.horizontalCenter
                text: "Duvo"
                font.pixelSize: 40
                font.bold: true
                font.letterSpacing: -1
                color: Qt.rgba(245 / 255, 245 / 255, 247 / 255, 1)
            }
            Signature {
                anchors.horizontalCenter: parent.horizontalCenter
                size: 20
                colour: Qt.rgba(124 / 255, 231 / 255, 255 / 255, 1)
            }
        }
    }

    Column {
        width: parent.width
        topPadding: 20
        bottomPadding: 20
        spacing: 6
        Text {
            anchors.horizontalCenter: parent.horizontalCenter
            text: "Open one window from another Mac on this one."
            font.pixelSize: 13
            color: look.text
        }
        Text {
            objectName: "version"
            anchors.horizontalCenter: parent.horizontalCenter
            text: about.version
            textFormat: Text.PlainText
            font.pixelSize: 11
            color: look.secondary
        }
        Text {
            objectName: "updatesOff"
            visible: !about.updatesOn
            anchors.horizontalCenter: parent.horizontalCenter
            topPadding: 4
            bottomPadding: 4
            text: "Updates are off in this build."
            font.pixelSize: 11
            color: look.secondary
        }
        Item {
            visible: about.updatesOn
            anchors.horizontalCenter: parent.horizontalCenter
            width: checkButton.width
            height: checkButton.height + 8
            CapsuleButton {
                id: checkButton
                objectName: "checkUpdatesButton"
                y: 4
                title: "Check for Updates\u2026"
                controlSize: "small"
                capsule: false
                onClicked: about.checkUpdates()
            }
        }
        Text {
            objectName: "checkResult"
            visible: about.updatesOn && about.checkResult.length > 0
            width: about.width - 40
            anchors.horizontalCenter: parent.horizontalCenter
            bottomPadding: 4
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            text: about.checkResult
            textFormat: Text.PlainText
            font.pixelSize: 11
            color: look.secondary
        }
        Text {
            objectName: "siteLink"
            anchors.horizontalCenter: parent.horizontalCenter
            text: about.site
            font.pixelSize: 12
            color: look.blue
            Accessible.role: Accessible.Link
            MouseArea {
                anchors.fill: parent
                cursorShape: Qt.PointingHandCursor
                onClicked: Qt.openUrlExternally("https://" + about.site)
            }
        }
    }
}
