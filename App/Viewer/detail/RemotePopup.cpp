#include "App/Viewer/detail/RemotePopup.h"

#include <QBitmap>
#include <QMouseEvent>
#include <QPainter>
#include <QRegion>

#include <cmath>

namespace duvo {

namespace {

// No popup is larger, or further from its window, than a screen many times over.
constexpr double largest = 16384;

}  // namespace

RemotePopup::RemotePopup() {
    // A tooltip's kind of window: override-redirect, never focused, so the viewer window keeps
    // the keyboard for the popup's keys as the host's application keeps it for its own.
    setFlags(Qt::ToolTip | Qt::FramelessWindowHint | Qt::X11BypassWindowManagerHint | Qt::WindowDoesNotAcceptFocus);
}

std::optional<QImage> RemotePopup::picture(const PopupPicture& popup) {
    for (const double value : {popup.x, popup.y, popup.width, popup.height}) {
        if (!std::isfinite(value) || std::abs(value) > largest) return std::nullopt;
    }
    if (popup.width < 1 || popup.height < 1) return std::nullopt;
    QImage image = QImage::fromData(popup.png.data(), int(popup.png.size()), "PNG");
    if (image.isNull() || image.width() != int(popup.width) || image.height() != int(popup.height)) return std::nullopt;
    return image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

void RemotePopup::show(QImage picture, QPoint corner, QPointF origin) {
    picture_ = std::move(picture);
    origin_ = origin;
    setGeometry(QRect(corner, picture_.size()));
    // Without a compositing manager a window shows no transparency: the popup's shadow and
    // the corners outside its rounding are cut away instead.
    setMask(QRegion(QBitmap::fromImage(picture_.createAlphaMask(Qt::ThresholdAlphaDither))));
    if (!isVisible()) QRasterWindow::show();
    raise();
    update();
}

void RemotePopup::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(QRect(QPoint(), size()), Qt::black);
    painter.drawImage(QRect(QPoint(), size()), picture_);
}

void RemotePopup::mousePressEvent(QMouseEvent* event) {
    if (onMouse) onMouse(event);
}

void RemotePopup::mouseReleaseEvent(QMouseEvent* event) {
    if (onMouse) onMouse(event);
}

void RemotePopup::mouseMoveEvent(QMouseEvent* event) {
    if (onMouse) onMouse(event);
}

}  // namespace duvo
