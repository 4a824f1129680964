import QtQuick

// The list/grid switch: two segments in a capsule; a click always writes its value.
Rectangle {
    id: control
    property bool list: false
    signal chosen(bool list)

    implicitWidth: row.implicitWidth + 4
    implicitHeight: row.implicitHeight + 4
    radius: height / 2
    color: look.board.fill

    Row {
        id: row
        x: 2
        y: 2
        Repeater {
            model: [{symbol: "list.bullet", label: "List", value: true},
                    {symbol: "square.grid.3x3.fill", label: "Grid", value: false}]
            delegate: Rectangle {
                required property var modelData
                readonly property bool on: control.list === modelData.value
                objectName: "segment" + modelData.label
                width: 30
                height: 24
                radius: 12
                color: on ? look.board.segOn : "transparent"
                Accessible.role: Accessible.Button
                Accessible.name: modelData.label
                Accessible.selected: on
                Glyph {
                    anchors.centerIn: parent
                    name: modelData.symbol
                    size: 12
                    color: parent.on ? look.primary : look.secondary
                }
                MouseArea {
                    anchors.fill: parent
                    onClicked: control.chosen(modelData.value)
                }
            }
        }
    }
}
