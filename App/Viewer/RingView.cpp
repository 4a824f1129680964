/*
 * Works out the ring's look on demand from the stored mode, key flag and colour and the shared
 * theme. One signal, changed, stands for all of it, so setters and theme changes emit it and
 * readers ask again.
 */
#include "App/Viewer/RingView.h"

#include "App/Viewer/Theme.h"

#include <QGuiApplication>
#include <QPalette>

namespace duvo {

RingView::RingView(QObject* parent) : QObject(parent) {
    // The palette needs a QGuiApplication; under a plain QCoreApplication, or none, the colour
    // stays invalid until setColour.
    if (qobject_cast<QGuiApplication*>(QCoreApplication::instance())) colour_ = QGuiApplication::palette().color(QPalette::Highlight);
    connect(&Theme::shared(), &Theme::darkChanged, this, &RingView::changed);
    connect(&Theme::shared(), &Theme::reduceMotionChanged, this, &RingView::changed);
}

double RingView::opacity() const {
    switch (mode_) {
    case Mode::opening: return 1.0;
    case Mode::live: return key_ ? 1.0 : 0.45;
    case Mode::lost: return 0.6;
    }
    return 1.0;
}

bool RingView::breathing() const { return mode_ == Mode::opening && !Theme::shared().reduceMotion(); }

QColor RingView::stroke() const { return mode_ == Mode::lost ? Theme::shared().grey() : colour_; }

void RingView::setColour(QColor colour) {
    if (colour == colour_) return;
    colour_ = colour;
    emit changed();
}

void RingView::show(Mode mode, bool key) {
    mode_ = mode;
    key_ = key;
    emit changed();
}

}  // namespace duvo
