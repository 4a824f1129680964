/*
 * Keeps the light or dark choice and the reduced-motion choice, and works out each colour from the
 * former when asked, so one darkChanged refreshes every colour binding. Palette changes reach
 * readPalette through an event filter on the application object.
 */
#include "App/Viewer/Theme.h"

#include <QEvent>
#include <QGuiApplication>
#include <QPalette>
#include <QSettings>

namespace duvo {

Theme& Theme::shared() {
    // Made on first use on the main thread; lives as long as the process.
    static Theme* theme = new Theme;
    return *theme;
}

Theme::Theme() {
    reduceMotion_ = QSettings().value("DuvoReduceMotion", false).toBool();
    readPalette();
    // The application object has to exist before the first use of shared(): without it no filter
    // is installed, and dark stays false until setDark is called.
    if (auto* application = QCoreApplication::instance()) application->installEventFilter(this);
}

bool Theme::eventFilter(QObject* watched, QEvent* event) {
    if (watched == QCoreApplication::instance() && event->type() == QEvent::ApplicationPaletteChange) readPalette();
    return QObject::eventFilter(watched, event);
}

void Theme::readPalette() {
    // A plain QCoreApplication has no palette to read, so dark keeps its value.
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) return;
    QColor window = QGuiApplication::palette().color(QPalette::Window);
    // Lightness runs from 0 to 1: a window colour of (30, 30, 30) gives about 0.12, dark; (236,
    // 236, 236) gives about 0.93, light.
    setDark(window.lightnessF() < 0.5);
}

void Theme::setDark(bool dark) {
    if (dark == dark_) return;
    dark_ = dark;
    emit darkChanged();
}

void Theme::setReduceMotion(bool reduce) {
    if (reduce == reduceMotion_) return;
    reduceMotion_ = reduce;
    emit reduceMotionChanged();
}

QColor Theme::windowBackground() const { return dark_ ? QColor(30, 30, 30) : QColor(236, 236, 236); }
QColor Theme::text() const { return dark_ ? QColor(255, 255, 255, 217) : QColor(0, 0, 0, 217); }
QColor Theme::secondaryText() const { return dark_ ? QColor(255, 255, 255, 140) : QColor(0, 0, 0, 128); }
QColor Theme::quaternaryFill() const { return dark_ ? QColor(255, 255, 255, 26) : QColor(0, 0, 0, 26); }
QColor Theme::glass() const { return dark_ ? QColor(40, 40, 44, 235) : QColor(246, 246, 248, 235); }
QColor Theme::orange() const { return dark_ ? QColor(255, 159, 10) : QColor(255, 149, 0); }
QColor Theme::grey() const { return dark_ ? QColor(152, 152, 157) : QColor(142, 142, 147); }

}  // namespace duvo
