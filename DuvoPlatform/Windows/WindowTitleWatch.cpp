/*
 * Listens for property changes on chosen windows over an xcb connection and reports their new
 * titles. watch() selects PropertyNotify on the windows; a socket notifier wakes the handler when
 * the server sends something, and the handler gathers the windows whose name changed, reads each
 * title afresh and passes it to onTitle. Only changes are reported: starting to watch a window
 * does not call onTitle with the title it already has.
 */
#include "DuvoPlatform/Windows/WindowTitleWatch.h"

#include "DuvoPlatform/Windows/detail/WatchConnection.h"
#include "DuvoPlatform/Windows/detail/XcbWindows.h"

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <vector>

namespace duvo {
namespace {

// Titles longer than this are cut, as the window listing cuts them.
constexpr std::uint32_t titleLongs = 1024;

}  // namespace

struct WindowTitleWatch::State : WatchConnection {
    xcb_atom_t netWmName = XCB_ATOM_NONE;
    std::set<std::uint32_t> windows;

    // Replaces this connection's own mask on the window; masks that other clients set there are
    // untouched. The request is unchecked, so an error for a window already gone lands in the
    // event queue, where the handler frees and ignores it.
    void select(std::uint32_t window, std::uint32_t mask) {
        xcb_change_window_attributes(connection, window, XCB_CW_EVENT_MASK, &mask);
    }

    std::string text(xcb_get_property_cookie_t cookie) {
        xcb_generic_error_t* error = nullptr;
        auto* reply = xcb_get_property_reply(connection, cookie, &error);
        std::free(error);
        std::string value;
        if (reply && reply->format == 8) {
            value.assign(static_cast<const char*>(xcb_get_property_value(reply)),
                         std::size_t(xcb_get_property_value_length(reply)));
        }
        std::free(reply);
        return value;
    }

    std::string title(std::uint32_t window) {
        // Both requests go out before either reply is awaited, so the two names cost one round
        // trip.
        const auto net = xcb_get_property(connection, 0, window, netWmName, XCB_GET_PROPERTY_TYPE_ANY, 0, titleLongs);
        const auto old = xcb_get_property(connection, 0, window, XCB_ATOM_WM_NAME, XCB_GET_PROPERTY_TYPE_ANY, 0,
                                          titleLongs);
        auto title = text(net);
        auto latin = text(old);
        return title.empty() ? xcbwindows::fromLatin1(latin) : title;
    }
};

std::unique_ptr<WindowTitleWatch> WindowTitleWatch::make() {
    auto state = std::make_unique<State>();
    state->connection = xcb_connect(nullptr, nullptr);
    if (!state->connection || xcb_connection_has_error(state->connection)) return nullptr;
    auto* reply = xcb_intern_atom_reply(state->connection, xcb_intern_atom(state->connection, 0, 12, "_NET_WM_NAME"),
                                        nullptr);
    if (reply) state->netWmName = reply->atom;
    std::free(reply);
    return std::unique_ptr<WindowTitleWatch>(new WindowTitleWatch(std::move(state)));
}

WindowTitleWatch::WindowTitleWatch(std::unique_ptr<State> state) : state_(std::move(state)) {
    auto* raw = state_.get();
    raw->notifier = std::make_unique<QSocketNotifier>(xcb_get_file_descriptor(raw->connection), QSocketNotifier::Read);
    QObject::connect(raw->notifier.get(), &QSocketNotifier::activated, raw->notifier.get(), [this, raw] {
        std::set<std::uint32_t> changed;
        // Replies read below may queue further events, so the queue is drained until empty.
        while (auto* event = xcb_poll_for_event(raw->connection)) {
            if ((event->response_type & 0x7F) == XCB_PROPERTY_NOTIFY) {
                const auto* property = reinterpret_cast<xcb_property_notify_event_t*>(event);
                if ((property->atom == raw->netWmName || property->atom == XCB_ATOM_WM_NAME) &&
                    raw->windows.contains(property->window)) {
                    // A set, so several changes to one window in the same wake-up lead to a single
                    // read of its title and a single call.
                    changed.insert(property->window);
                }
            }
            std::free(event);
        }
        // A connection the server closed stays readable: the watch goes quiet instead of spinning.
        if (xcb_connection_has_error(raw->connection)) {
            raw->notifier->setEnabled(false);
            return;
        }
        const auto alive = raw->alive;
        for (const auto window : changed) {
            const auto title = raw->title(window);
            if (!*alive || !onTitle) return;
            // The copy keeps the function alive while it runs, even if it assigns a new onTitle.
            auto call = onTitle;
            call(window, title);
        }
    });
}

WindowTitleWatch::~WindowTitleWatch() = default;

void WindowTitleWatch::watch(const std::set<std::uint32_t>& windows) {
    auto& state = *state_;
    // Only the difference is sent: going from {1, 2} to {2, 3} clears 1, selects 3 and leaves 2
    // alone. The old set must stay in place until both loops are done.
    for (const auto window : state.windows) {
        if (!windows.contains(window)) state.select(window, XCB_EVENT_MASK_NO_EVENT);
    }
    for (const auto window : windows) {
        if (!state.windows.contains(window)) state.select(window, XCB_EVENT_MASK_PROPERTY_CHANGE);
    }
    state.windows = windows;
    // xcb buffers requests, and without this flush the new masks could wait unsent while no event
    // arrives.
    xcb_flush(state.connection);
}

const std::set<std::uint32_t>& WindowTitleWatch::watched() const { return state_->windows; }

}  // namespace duvo
