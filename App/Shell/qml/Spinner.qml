import QtQuick

// A mini indeterminate progress spinner: twelve spokes turning.
Item {
    id: spinner
    width: 12
    height: 12
    Look { id: look }
    Item {
        id: wheel
        anchors.fill: parent
        Repeater {
            model: 12
            delegate: Rectangle {
                required property int index
                x: spinner.width / 2 - 0.75
                y: 0
                width: 1.5
                height: spinner.height * 0.3
                radius: 0.75
                color: look.secondary
                opacity: 0.25 + 0.75 * index / 11
                transform: Rotation {
                    origin.x: 0.75
                    origin.y: spinner.height / 2
                    angle: index * 30
                }
            }
        }
        RotationAnimator on rotation {
            from: 0
            to: 360
            duration: 1000
            loops: Animation.Infinite
            running: spinner.visible
        }
    }
}
