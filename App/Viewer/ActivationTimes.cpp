#include "App/Viewer/ActivationTimes.h"

#include <QAbstractNativeEventFilter>
#include <QGuiApplication>

#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <string_view>
#include <vector>

namespace duvo {

namespace {

class XActivationTimes final : public ActivationTimes, public QAbstractNativeEventFilter {
public:
    XActivationTimes(xcb_connection_t* connection) {
        for (auto roots = xcb_setup_roots_iterator(xcb_get_setup(connection)); roots.rem; xcb_screen_next(&roots)) {
            roots_.push_back(roots.data->root);
        }
        constexpr std::string_view name = "_NET_ACTIVE_WINDOW";
        if (auto* reply = xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 0, name.size(), name.data()),
                                                nullptr)) {
            activeWindow_ = reply->atom;
            std::free(reply);
        }
    }

    std::optional<std::uint32_t> activatedAt(WId window) const override {
        if (latest_.window != window) return std::nullopt;
        return latest_.time;
    }

    bool announcementDue(WId window) const override { return announces_ && awaiting_ && latest_.window == window; }

    bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override {
        if (type != "xcb_generic_event_t") return false;
        const auto* event = static_cast<const xcb_generic_event_t*>(message);
        switch (event->response_type & 0x7f) {
        case XCB_FOCUS_IN: {
            const auto* focus = reinterpret_cast<const xcb_focus_in_event_t*>(event);
            // The pointer's passing and the focus going to the root change no window's state.
            if (focus->detail >= XCB_NOTIFY_DETAIL_POINTER) break;
            latest_ = {focus->event, std::nullopt};
            // Focus coming back as a keyboard grab ends is no activation the window manager
            // will announce.
            awaiting_ = focus->mode == XCB_NOTIFY_MODE_NORMAL || focus->mode == XCB_NOTIFY_MODE_WHILE_GRABBED;
            break;
        }
        case XCB_FOCUS_OUT: {
            const auto* focus = reinterpret_cast<const xcb_focus_out_event_t*>(event);
            if (focus->detail < XCB_NOTIFY_DETAIL_POINTER && focus->event == latest_.window) awaiting_ = false;
            break;
        }
        case XCB_PROPERTY_NOTIFY: {
            const auto* notify = reinterpret_cast<const xcb_property_notify_event_t*>(event);
            if (activeWindow_ == XCB_NONE || notify->atom != activeWindow_) break;
            if (std::find(roots_.begin(), roots_.end(), notify->window) == roots_.end()) break;
            announces_ = true;
            if (!awaiting_) break;
            // The window manager names the new active window right after handing it the
            // focus: a click that made the window active came before this, a later one after.
            latest_.time = notify->time;
            awaiting_ = false;
            break;
        }
        default: break;
        }
        return false;
    }

private:
    std::vector<xcb_window_t> roots_;
    xcb_atom_t activeWindow_ = XCB_NONE;
    // The window that took the focus last, and when its activation was announced.
    struct {
        WId window = 0;
        std::optional<std::uint32_t> time;
    } latest_;
    bool awaiting_ = false;
    // Whether the window manager has announced an activation yet: one that never does leaves
    // nothing to wait for.
    bool announces_ = false;
};

}  // namespace

std::shared_ptr<ActivationTimes> ActivationTimes::shared() {
    static const std::shared_ptr<XActivationTimes> times = []() -> std::shared_ptr<XActivationTimes> {
        const auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
        if (!x11 || !x11->connection()) return nullptr;
        auto made = std::make_shared<XActivationTimes>(x11->connection());
        qGuiApp->installNativeEventFilter(made.get());
        return made;
    }();
    return times;
}

}  // namespace duvo
