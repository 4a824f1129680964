#pragma once

#include <QColor>
#include <QObject>

namespace duvo {

// The ring along the inside of a viewer window's picture, in the host's accent colour: it
// breathes while the window opens, is bright or faint when live depending on whether the
// window is key, and grey while the host is lost. This object holds the ring's mode and
// look; Ring.qml draws it and never takes a click.
class RingView : public QObject {
    Q_OBJECT
    Q_PROPERTY(Mode mode READ mode NOTIFY changed)
    Q_PROPERTY(double opacity READ opacity NOTIFY changed)
    Q_PROPERTY(bool breathing READ breathing NOTIFY changed)
    Q_PROPERTY(QColor colour READ colour NOTIFY changed)
    Q_PROPERTY(QColor stroke READ stroke NOTIFY changed)

public:
    enum class Mode { opening, live, lost };
    Q_ENUM(Mode)

    static constexpr double lineWidth = 1.5;
    static constexpr double cornerRadius = 16;

    explicit RingView(QObject* parent = nullptr);

    Mode mode() const { return mode_; }
    bool key() const { return key_; }
    // The steady opacity; while breathing the drawing moves between 0.45 and it.
    double opacity() const;
    bool breathing() const;
    QColor colour() const { return colour_; }
    // The line's colour: grey while lost, else `colour`.
    QColor stroke() const;

    void setColour(QColor colour);
    void show(Mode mode, bool key);

signals:
    void changed();

private:
    Mode mode_ = Mode::opening;
    bool key_ = true;
    QColor colour_;
};

}  // namespace duvo
