import QtQuick
import "qrc:/duvo/ui"

// A window list on its own, whose application the test replaces while it is shown.
Item {
    width: 320
    height: 320
    property alias list: list
    WindowList {
        id: list
        objectName: "windowList"
        mac: ({id: "Studio", name: "Studio", accent: 0, state: "online"})
        app: ({id: "Studio/mail", macID: "Studio", bundleID: "mail", name: "Mail", windows: []})
    }
}
