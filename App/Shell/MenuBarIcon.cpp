/*
 * Draws the tray icon in code and passes its clicks and menu choices on through callbacks. show()
 * comes first: it makes the tray item and menu once, gives the item the plain icon and lets the
 * flight effect ask where the icon is. Later update() calls swap picture and tooltip as the
 * warning comes and goes. The callbacks are looked up at the moment of a click, so they may be set
 * after show().
 */
#include "App/Shell/MenuBarIcon.h"

#include "App/Viewer/Flight/Duvoport.h"

#include <QGuiApplication>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QPalette>
#include <QSystemTrayIcon>

namespace duvo {

namespace {

// Two overlapping window frames: one window of another Mac over one of this.
QImage glyph(const QColor& colour) {
    QImage image(MenuBarIcon::glyphSize, MenuBarIcon::glyphSize, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(colour, 1.6));
    painter.drawRoundedRect(QRectF(1.5, 4.5, 11, 9), 2, 2);
    // The brush is set only now, so the first frame stays an outline while the second is filled
    // and covers it where they overlap.
    painter.setBrush(colour);
    painter.drawRoundedRect(QRectF(6.5, 1.5, 10, 8), 2, 2);
    return image;
}

bool darkBar() {
    const auto window = QGuiApplication::palette().color(QPalette::Window);
    return window.lightness() < 128;
}

}  // namespace

MenuBarIcon::MenuBarIcon(QObject* parent) : QObject(parent) {}

// The function stored by show() captures this object, so it must be cleared before the object
// goes.
MenuBarIcon::~MenuBarIcon() { Duvoport::iconGeometry = nullptr; }

bool MenuBarIcon::available() {
    return QSystemTrayIcon::isSystemTrayAvailable();
}

QString MenuBarIcon::label(bool warning) {
    return warning ? QStringLiteral("Duvo, needs Screen Recording") : QStringLiteral("Duvo");
}

QImage MenuBarIcon::image(bool warning, bool dark) {
    const QColor ink = dark ? Qt::white : Qt::black;
    if (!warning) return glyph(ink);
    constexpr int dot = 7;
    QImage image(glyphSize + 3, std::max(glyphSize, 16), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.drawImage(QPointF(0, (image.height() - glyphSize) * 0.5), glyph(ink));
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(255, 149, 0));
    // The dot starts at x = 21 − 7 = 14, so its left 4 pixels lie over the 18-wide glyph.
    painter.drawEllipse(QRectF(image.width() - dot, 0, dot, dot));
    return image;
}

bool MenuBarIcon::show() {
    if (!available()) return false;
    if (!tray_) {
        tray_ = std::make_unique<QSystemTrayIcon>();
        menu_ = std::make_unique<QMenu>();
        menu_->addAction("About Duvo", [this] {
            if (onAbout) onAbout();
        });
        menu_->addAction("Quit Duvo", [this] {
            if (onQuit) onQuit();
        });
        tray_->setContextMenu(menu_.get());
        connect(tray_.get(), &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
            if (reason == QSystemTrayIcon::Trigger && onActivated) onActivated();
        });
        update(false);
    }
    tray_->show();
    // The flight effect's tiles leave from and return to the icon.
    Duvoport::iconGeometry = [this] { return geometry(); };
    return true;
}

QRect MenuBarIcon::geometry() const { return tray_ ? tray_->geometry() : QRect(); }

void MenuBarIcon::update(bool warning) {
    // Before show() has made the item the warning is not remembered: it has to be passed again
    // afterwards.
    if (!tray_) return;
    tray_->setIcon(QIcon(QPixmap::fromImage(image(warning, darkBar()))));
    tray_->setToolTip(label(warning));
}

}  // namespace duvo
