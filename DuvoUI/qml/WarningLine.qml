import QtQuick

// The application's problem in one orange line with its warning sign; no height without one.
Item {
    readonly property bool hasProblem: picker.problem !== undefined && picker.problem !== null
    visible: hasProblem
    height: visible ? problemText.implicitHeight : 0

    Glyph { id: problemIcon; name: "exclamationmark.triangle.fill"; size: 12; color: look.orange }
    Text {
        id: problemText
        objectName: "problemText"
        anchors.left: problemIcon.right
        anchors.leftMargin: 6
        anchors.right: parent.right
        wrapMode: Text.WordWrap
        textFormat: Text.PlainText
        text: picker.problem ? picker.problem : ""
        font.pixelSize: 12
        color: look.orange
    }
}
