import QtQuick

// The six-digit code as two groups of three tiles, read out as one element.
Row {
    id: digits
    property string code
    property real tileWidth: 38
    property real tileHeight: 50
    property real size: 28

    spacing: 10
    Accessible.role: Accessible.StaticText
    Accessible.name: "Code " + code.substring(0, 3) + " " + code.substring(3)

    Look { id: look }

    Repeater {
        model: [digits.code.substring(0, 3), digits.code.substring(3)]
        delegate: Row {
            required property string modelData
            objectName: "group"
            spacing: digits.tileWidth > 39 ? 6 : 5
            Repeater {
                model: modelData.length
                delegate: Rectangle {
                    required property int index
                    objectName: "tile"
                    width: digits.tileWidth
                    height: digits.tileHeight
                    radius: 10
                    antialiasing: true
                    color: theme.dark ? Qt.rgba(1, 1, 1, 0.09) : "white"
                    border.width: 0.5
                    border.color: Qt.rgba(look.secondary.r, look.secondary.g, look.secondary.b, look.secondary.a * 0.35)
                    Text {
                        anchors.centerIn: parent
                        text: modelData.charAt(index)
                        font.pixelSize: digits.size
                        font.weight: Font.DemiBold
                        font.family: "monospace"
                        color: look.text
                    }
                }
            }
        }
    }
}
