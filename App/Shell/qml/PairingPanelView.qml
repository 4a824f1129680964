import QtQuick
import QtQuick.Window

// The pairing panel's content over a PairingPanelModel: the pending request, else the
// confirmation of the viewer just paired, else nothing, on the glass ground.
Glass {
    id: content
    required property QtObject panel

    width: 360
    implicitWidth: 360
    implicitHeight: panel.pending ? requestView.height : panel.paired ? toastView.height : 0
    radius: panel.pending ? 24 : 18

    DragHandler {
        target: null
        onActiveChanged: if (active) content.Window.window.startSystemMove()
    }

    PairingRequestView {
        id: requestView
        visible: content.panel.pending
        viewer: content.panel.viewer
        details: content.panel.details
        sameName: content.panel.sameName
        symbol: content.panel.symbol
        code: content.panel.code
        onDeclined: content.panel.decline()
        onConfirmed: (control, sound, clipboard) => content.panel.confirm(requestView.code, control, sound, clipboard)
    }
    PairedToast {
        id: toastView
        visible: !content.panel.pending && content.panel.paired
        name: content.panel.justPaired
    }
}
