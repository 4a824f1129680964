import QtQuick
import QtQuick.Shapes

// The Diagnostics panel of one opened remote window: the window line and the other machine,
// three graphs of the last minute, the newest figures and what the latency figures measure.
// Everything it shows is worked out by its DiagnosticsModel; remote names are plain text.
Item {
    id: view
    objectName: "diagnostics"
    property QtObject model
    readonly property var panel: model ? model.panel : ({ graphs: [], rows: [], caption: "" })

    implicitWidth: 320
    implicitHeight: stack.implicitHeight + 32

    Look { id: look }

    // The system colours the graphs take, light or dark.
    function tint(name) {
        const dark = theme.dark
        if (name === "blue") return dark ? "#0a84ff" : "#007aff"
        if (name === "green") return dark ? "#30d158" : "#34c759"
        if (name === "mint") return dark ? "#63e6e2" : "#00c7be"
        return dark ? "#ff9f0a" : "#ff9500"
    }

    Column {
        id: stack
        x: 16
        y: 16
        width: 288
        spacing: 14

        Column {
            width: parent.width
            spacing: 1
            Text {
                objectName: "windowLine"
                width: parent.width
                text: view.model ? view.model.app : ""
                textFormat: Text.PlainText
                elide: Text.ElideRight
                font.pixelSize: 13
                font.weight: Font.DemiBold
                color: look.text
            }
            Text {
                objectName: "hostLine"
                width: parent.width
                text: "from " + (view.model ? view.model.host : "")
                textFormat: Text.PlainText
                elide: Text.ElideRight
                font.pixelSize: 11
                color: look.secondary
            }
        }

        Repeater {
            model: view.panel.graphs
            delegate: Column {
                id: graph
                objectName: "graph"
                required property var modelData
                width: stack.width
                spacing: 4
                Item {
                    width: parent.width
                    height: graphTitle.implicitHeight
                    Text {
                        id: graphTitle
                        objectName: "graphTitle"
                        text: graph.modelData.title
                        font.pixelSize: 11
                        font.weight: Font.DemiBold
                        color: look.secondary
                    }
                    Text {
                        objectName: "graphValue"
                        anchors.right: parent.right
                        text: graph.modelData.value
                        font.pixelSize: 11
                        color: look.text
                    }
                }
                Rectangle {
                    objectName: "graphBox"
                    width: parent.width
                    height: 44
                    radius: 6
                    color: look.quaternaryFill
                    Accessible.role: Accessible.Graphic
                    Accessible.name: graph.modelData.title + ": " + graph.modelData.value
                    Repeater {
                        model: graph.modelData.lines
                        delegate: Shape {
                            id: line
                            objectName: "sparkline"
                            required property var modelData
                            anchors.fill: parent
                            visible: modelData.points.length >= 2
                            ShapePath {
                                strokeColor: view.tint(line.modelData.colour)
                                strokeWidth: 1.5
                                fillColor: "transparent"
                                capStyle: ShapePath.FlatCap
                                joinStyle: ShapePath.MiterJoin
                                miterLimit: 10
                                PathPolyline { path: line.modelData.points }
                            }
                        }
                    }
                    Text {
                        objectName: "scaleLabel"
                        x: 3
                        y: 3
                        text: graph.modelData.scale
                        font.pixelSize: 9
                        color: look.tertiary
                    }
                }
            }
        }

        // The newest figures: labels in one column, 12 points before the values.
        Column {
            objectName: "figures"
            width: parent.width
            spacing: 4
            Repeater {
                model: view.panel.rows
                delegate: Row {
                    objectName: "figureRow"
                    required property var modelData
                    spacing: 12
                    Text {
                        objectName: "figureLabel"
                        width: 110
                        text: parent.modelData.label
                        font.pixelSize: 12
                        color: look.secondary
                    }
                    Text {
                        objectName: "figureValue"
                        text: parent.modelData.value
                        textFormat: Text.PlainText
                        font.pixelSize: 12
                        color: look.text
                    }
                }
            }
        }

        Text {
            objectName: "caption"
            width: parent.width
            text: view.panel.caption
            wrapMode: Text.Wrap
            font.pixelSize: 11
            color: look.tertiary
        }
    }
}
