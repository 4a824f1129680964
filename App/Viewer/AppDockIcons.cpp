// The ringed icons of launcher copies, and the copy's id on the viewer's windows.

#include "App/Viewer/AppDock.h"

#include "App/Viewer/AppIcons.h"

#include <QDateTime>
#include <QGuiApplication>
#include <QPainter>
#include <QPainterPath>
#include <QSaveFile>
#include <QWindow>

#include <xcb/xcb.h>

#include <algorithm>
#include <system_error>

namespace duvo::AppDock {

namespace {

QColor ringColour(const MacAccent::Colour& ring) { return QColor(ring.light.red, ring.light.green, ring.light.blue); }

QImage blank(int side) {
    QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    return image;
}

}  // namespace

QImage icon(const std::string& bundleID) { return viewer::AppIcons::icon(bundleID); }

QImage ringed(const QImage& source, int side, const MacAccent::Colour& ring) {
    QImage image = blank(side);
    QPainter painter(&image);
    painter.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
    // The source's outer 100/1024 on each side (the margin icons leave round their shape)
    // falls outside the square, so the picture meets the ring.
    const double k = side / 824.0;
    painter.drawImage(QRectF(-100 * k, -100 * k, 1024 * k, 1024 * k), source);
    const double width = std::max(0.045 * side, 1.5);
    const double radius = std::max(0.225 * side - width / 2, 0.0);
    painter.setPen(QPen(ringColour(ring), width));
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(QRectF(width / 2, width / 2, side - width, side - width), radius, radius);
    return image;
}

std::optional<std::string> writeIcon(const QImage& source, const MacAccent::Colour& ring, const std::string& name) {
    for (const int side : iconSizes) {
        const auto apps = iconFolder() / (std::to_string(side) + "x" + std::to_string(side)) / "apps";
        std::error_code error;
        std::filesystem::create_directories(apps, error);
        if (error) return "The Dock helper's icon couldn't be made.";
        QSaveFile out(QString::fromStdString((apps / (name + ".png")).string()));
        if (!out.open(QIODevice::WriteOnly) || !ringed(source, side, ring).save(&out, "PNG") || !out.commit()) {
            return "The Dock helper's icon couldn't be written.";
        }
    }
    return std::nullopt;
}

QImage ringedIcon(const std::string& bundleID, const MacAccent::Colour& accent, int side) {
    const QImage source = icon(bundleID);
    QImage image = blank(side);
    QPainter painter(&image);
    painter.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
    painter.scale(side / 1024.0, side / 1024.0);
    painter.drawImage(QRectF(0, 0, 1024, 1024), source);
    painter.setPen(QPen(ringColour(accent), 30));
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(QRectF(115, 115, 794, 794), 170, 170);
    painter.end();
    image.setDevicePixelRatio(2);
    return image;
}

std::string iconName(const std::string& helperID, const MacAccent::Colour& accent) {
    return helperID + "-" + std::string(accent.systemName) + "-" +
           std::to_string(QDateTime::currentSecsSinceEpoch());
}

void markWindow(QWindow& window, const std::string& helperID) {
    if (!DockApp::isHelperID(helperID)) return;
    const auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    if (!x11 || !x11->connection()) return;
    // WM_CLASS is the instance and the class, each ended by a zero byte; launchers match the
    // class to the desktop entry's StartupWMClass.
    const std::string value = helperID + '\0' + helperID + '\0';
    auto* connection = x11->connection();
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, static_cast<xcb_window_t>(window.winId()),
                        XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8, static_cast<std::uint32_t>(value.size()), value.data());
    xcb_flush(connection);
}

}  // namespace duvo::AppDock
