/*
 * Reports windows that newly appear in the window manager's client list and belong to one process.
 * make opens a connection of its own, subscribes to property changes on the root window and
 * records the windows already listed; the constructor then hooks the connection's socket into Qt's
 * event loop. When the list changes, it is read again and compared with the recorded set, and the
 * new windows of the watched process go to onWindow. The callback is looked up at each report, so
 * it can be set after make returns.
 */
#include "DuvoPlatform/Windows/HostWindowWatch.h"

#include "DuvoPlatform/Windows/detail/WatchConnection.h"

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <set>
#include <vector>

namespace duvo {

struct HostWindowWatch::State : WatchConnection {
    std::int32_t pid = 0;
    xcb_window_t root = 0;
    xcb_atom_t clientList = XCB_ATOM_NONE;
    xcb_atom_t wmPid = XCB_ATOM_NONE;
    // The client list as last read, with the windows of other processes too, so that each
    // newcomer's process id is asked for once.
    std::set<xcb_window_t> known;

    // Creates the atom when the server lacks it (the 0 is only_if_exists), so the name can be
    // matched even if a window manager starts using it later.
    xcb_atom_t atom(const char* name) {
        auto* reply = xcb_intern_atom_reply(
            connection, xcb_intern_atom(connection, 0, std::uint16_t(std::strlen(name)), name), nullptr);
        const auto atom = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
        std::free(reply);
        return atom;
    }

    std::vector<xcb_window_t> clients() {
        // The limit counts 32-bit units, so at most 4096 windows are read. The reply's length is
        // in bytes: 12 bytes are 3 windows. A missing property has format 0 and gives an empty
        // list.
        auto* reply = xcb_get_property_reply(
            connection, xcb_get_property(connection, 0, root, clientList, XCB_ATOM_WINDOW, 0, 4096), nullptr);
        std::vector<xcb_window_t> windows;
        if (reply && reply->format == 32) {
            const auto* values = static_cast<const xcb_window_t*>(xcb_get_property_value(reply));
            windows.assign(values, values + xcb_get_property_value_length(reply) / 4);
        }
        std::free(reply);
        return windows;
    }

    // The windows that joined the list since the last look and belong to the process.
    std::vector<std::uint32_t> joined() {
        const auto now = clients();
        std::vector<xcb_window_t> added;
        for (const auto window : now) {
            if (!known.contains(window)) added.push_back(window);
        }
        // Replaced, not extended: with {A, B} known and {B, C} listed, C is added and A forgotten,
        // so an id the server reuses later counts as new.
        known = std::set<xcb_window_t>(now.begin(), now.end());
        std::vector<xcb_get_property_cookie_t> cookies;
        for (const auto window : added) {
            cookies.push_back(xcb_get_property(connection, 0, window, wmPid, XCB_ATOM_CARDINAL, 0, 1));
        }
        std::vector<std::uint32_t> ours;
        for (std::size_t i = 0; i < added.size(); ++i) {
            xcb_generic_error_t* error = nullptr;
            auto* reply = xcb_get_property_reply(connection, cookies[i], &error);
            std::free(error);
            // Format and length are checked before the value is read; a window already destroyed
            // gives no reply and one without the property has format 0, so both are passed over.
            if (reply && reply->format == 32 && xcb_get_property_value_length(reply) >= 4 &&
                *static_cast<const std::uint32_t*>(xcb_get_property_value(reply)) == std::uint32_t(pid)) {
                ours.push_back(added[i]);
            }
            std::free(reply);
        }
        return ours;
    }
};

std::unique_ptr<HostWindowWatch> HostWindowWatch::make(std::int32_t pid) {
    auto state = std::make_unique<State>();
    state->pid = pid;
    state->connection = xcb_connect(nullptr, nullptr);
    // xcb_connect reports failure through the connection's error state, so the pointer alone
    // proves nothing.
    if (!state->connection || xcb_connection_has_error(state->connection)) return nullptr;
    state->root = xcb_setup_roots_iterator(xcb_get_setup(state->connection)).data->root;
    state->clientList = state->atom("_NET_CLIENT_LIST");
    state->wmPid = state->atom("_NET_WM_PID");
    const std::uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
    // Subscribing comes before the first reading of the list: a window that joins after that
    // reading then still raises an event.
    xcb_change_window_attributes(state->connection, state->root, XCB_CW_EVENT_MASK, &mask);
    const auto now = state->clients();
    state->known = std::set<xcb_window_t>(now.begin(), now.end());
    return std::unique_ptr<HostWindowWatch>(new HostWindowWatch(std::move(state)));
}

HostWindowWatch::HostWindowWatch(std::unique_ptr<State> state) : state_(std::move(state)) {
    auto* raw = state_.get();
    raw->notifier = std::make_unique<QSocketNotifier>(xcb_get_file_descriptor(raw->connection), QSocketNotifier::Read);
    QObject::connect(raw->notifier.get(), &QSocketNotifier::activated, raw->notifier.get(), [this, raw] {
        bool changed = false;
        // Replies read below may queue further events, so the queue is drained until empty.
        while (auto* event = xcb_poll_for_event(raw->connection)) {
            // The top bit marks events sent by another client; masking it makes 0x9C count as
            // 0x1C, PropertyNotify.
            if ((event->response_type & 0x7F) == XCB_PROPERTY_NOTIFY) {
                const auto* property = reinterpret_cast<xcb_property_notify_event_t*>(event);
                if (property->atom == raw->clientList) changed = true;
            }
            std::free(event);
        }
        // A connection the server closed stays readable: the watch goes quiet instead of spinning.
        if (xcb_connection_has_error(raw->connection)) {
            raw->notifier->setEnabled(false);
            return;
        }
        if (!changed) return;
        // Taken before the calls, since onWindow may drop the watch; the flag is tested ahead of
        // the member onWindow, which would then be gone.
        const auto alive = raw->alive;
        for (const auto window : raw->joined()) {
            if (!*alive || !onWindow) return;
            // A copy, so the running function survives a handler that replaces onWindow or
            // destroys the watch.
            auto call = onWindow;
            call(window);
        }
    });
}

HostWindowWatch::~HostWindowWatch() = default;

std::int32_t HostWindowWatch::pid() const { return state_->pid; }

}  // namespace duvo
