import QtQuick
import QtQuick.Shapes

// The Diagnostics panel of one opened remote window: the window line and the other machine,
// three graphs of the last minute, the newest figures and what the latency figures measure.
// Everything it shows is worked out by its DiagnosticsModel; remote names are plain text. Its
// graphs and figures stay in place as samples arrive: only the lines and texts change.
Item {
    id: view
    objectName: "diagnostics"
    property QtObject model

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
            model: view.model ? view.model.graphs : null
            delegate: Column {
                id: graph
                objectName: "graph"
                required property var entry
                width: stack.width
                spacing: 4
                Item {
                    width: parent.width
                    height: graphTitle.implicitHeight
                    Text {
                        id: graphTitle
                        objectName: "graphTitle"
                        text: graph.entry.title
                        font.pixelSize: 11
                        font.weight: Font.DemiBold
                        color: look.secondary
                    }
                    Text {
                        objectName: "graphValue"
                        anchors.right: parent.right
                        text: graph.entry.value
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
                    Accessible.name: graph.entry.title + ": " + graph.entry.value
                    Sparkline { points: graph.entry.points0; colour: graph.entry.colour0 }
                    Sparkline { points: graph.entry.points1; colour: graph.entry.colour1 }
                    Text {
                        objectName: "scaleLabel"
                        x: 3
                        y: 3
                        text: graph.entry.scale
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
                model: view.model ? view.model.figures : null
                delegate: Row {
                    objectName: "figureRow"
                    required property var entry
                    spacing: 12
                    Text {
                        objectName: "figureLabel"
                        width: 110
                        text: parent.entry.label
                        font.pixelSize: 12
                        color: look.secondary
                    }
                    Text {
                        objectName: "figureValue"
                        text: parent.entry.value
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
            text: view.model ? view.model.caption : ""
            wrapMode: Text.Wrap
            font.pixelSize: 11
            color: look.tertiary
        }
    }

    // One series of a graph, oldest first, already placed in the 288 × 44 box; drawn only with
    // two points or more. Its path changes in place as samples arrive.
    component Sparkline: Shape {
        id: line
        objectName: "sparkline"
        property var points: []
        property string colour
        anchors.fill: parent
        visible: points.length >= 2
        ShapePath {
            strokeColor: view.tint(line.colour)
            strokeWidth: 1.5
            fillColor: "transparent"
            capStyle: ShapePath.FlatCap
            joinStyle: ShapePath.MiterJoin
            miterLimit: 10
            PathPolyline { path: line.points }
        }
    }
}
