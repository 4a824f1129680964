/*
 * Lets input reach a shared window that this process's own Qt windows cover or take focus from, by
 * lowering them and by comparing process ids.
 */
#include "App/Input/DuvoWindows.h"

#include "App/Stage/HostFocus.h"

#include <QGuiApplication>
#include <QWindow>

#include <unistd.h>
#include <xcb/xcb.h>

namespace duvo::DuvoWindows {

bool stepAside(Point point) {
    bool any = false;
    for (QWindow* window : QGuiApplication::topLevelWindows()) {
        if (!window->isVisible()) continue;
        const QRectF frame = window->frameGeometry();
        const qreal ratio = window->devicePixelRatio();
        // Scales Qt's frame to the point's pixels: at ratio 2, a 400 by 300 frame at 100, 50 spans
        // 200, 100 to 1000, 700.
        const QRectF pixels(frame.topLeft() * ratio, frame.size() * ratio);
        if (!pixels.contains(QPointF(point.x, point.y))) continue;
        window->lower();
        any = true;
    }
    // Qt sends its requests when its loop next runs; the press waits for the restack now.
    if (any) {
        if (auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>()) xcb_flush(x11->connection());
    }
    return any;
}

bool holdFocus() {
    const auto front = HostFocus::front();
    return front && front->pid == getpid();
}

}  // namespace duvo::DuvoWindows
