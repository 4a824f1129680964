#pragma once

#include "DuvoKit/Protocol/PopupPicture.h"

#include <QImage>
#include <QPointF>
#include <QRasterWindow>

#include <functional>
#include <optional>

class QMouseEvent;

namespace duvo {

// A popup of the remote application that reaches outside its window (a long menu, a popover
// below a small window), shown here beside the viewer window at the same place relative to the
// picture: a window of its own the window manager leaves alone, above the others, cut to the
// popup's opaque pixels. Its pointer events go to `onMouse`, which relays them as the
// picture's own. Main thread.
class RemotePopup : public QRasterWindow {
public:
    RemotePopup();

    // The picture of a popup as the host sent it; none when it is not a picture of the size it
    // claims or lies too far off to be a popup.
    static std::optional<QImage> picture(const PopupPicture& popup);

    // Shows the picture with its top-left corner at `corner` (screen points); `origin` is
    // that corner's place in the remote picture's points.
    void show(QImage picture, QPoint corner, QPointF origin);
    QPointF origin() const { return origin_; }

    std::function<void(QMouseEvent* event)> onMouse;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;

private:
    QImage picture_;
    QPointF origin_;
};

}  // namespace duvo
