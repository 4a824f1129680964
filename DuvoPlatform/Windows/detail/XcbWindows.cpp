/*
 * Reads window properties from the X server and sends client messages to its root window, over one
 * xcb connection that the first `shared` call opens. Opening interns the whole name table once;
 * later code finds atoms by the header's enum. A property read has two halves: `ask` queues a
 * request, then `cardinals` or `text` blocks for its reply, so a caller can queue many before
 * waiting for one. Failed replies and replies of the wrong format come back as empty values or
 * none.
 */
#include "DuvoPlatform/Windows/detail/XcbWindows.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>

namespace duvo::xcbwindows {
namespace {

// The order must match the header's `Atom` enum entry for entry: the enum value indexes both this
// table and `Connection::atoms`. A name missing here shifts those after it and leaves a null
// pointer at the end for `strlen` to read.
constexpr const char* atomNames[atomCount] = {
    "_NET_CLIENT_LIST",
    "_NET_CURRENT_DESKTOP",
    "_NET_NUMBER_OF_DESKTOPS",
    "_NET_WM_PID",
    "_NET_WM_NAME",
    "_NET_WM_WINDOW_TYPE",
    "_NET_WM_WINDOW_TYPE_NORMAL",
    "_NET_WM_WINDOW_TYPE_DIALOG",
    "_NET_WM_WINDOW_TYPE_DESKTOP",
    "_NET_WM_WINDOW_TYPE_DOCK",
    "_NET_WM_WINDOW_TYPE_DROPDOWN_MENU",
    "_NET_WM_WINDOW_TYPE_POPUP_MENU",
    "_NET_WM_WINDOW_TYPE_TOOLTIP",
    "_NET_WM_WINDOW_TYPE_NOTIFICATION",
    "_NET_WM_WINDOW_TYPE_COMBO",
    "_NET_WM_WINDOW_TYPE_DND",
    "_NET_WM_STATE",
    "_NET_WM_STATE_HIDDEN",
    "_NET_WM_STATE_SKIP_TASKBAR",
    "_NET_WM_DESKTOP",
    "_NET_ACTIVE_WINDOW",
    "WM_STATE",
    "UTF8_STRING",
};

// xcb allocates replies with `malloc`, so they must go back through `free`, not `delete`. A null
// reply is fine to hold: `unique_ptr` skips its deleter then.
template <typename Reply>
using Held = std::unique_ptr<Reply, decltype(&std::free)>;

template <typename Reply>
Held<Reply> hold(Reply* reply) {
    return Held<Reply>(reply, &std::free);
}

Connection* open() {
    auto* connection = xcb_connect(nullptr, nullptr);
    if (!connection || xcb_connection_has_error(connection)) {
        // `xcb_connect` hands back an object even when it fails, and that object still has to be
        // disconnected to release it.
        if (connection) xcb_disconnect(connection);
        return nullptr;
    }
    auto* x = new Connection;
    x->connection = connection;
    x->root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
    xcb_intern_atom_cookie_t cookies[atomCount];
    // All 23 requests go out before the first reply is read, so the names cost about one round
    // trip instead of 23. The 0 asks the server to create names it does not know yet.
    for (std::size_t i = 0; i < atomCount; ++i) {
        cookies[i] = xcb_intern_atom(connection, 0, std::uint16_t(std::strlen(atomNames[i])), atomNames[i]);
    }
    for (std::size_t i = 0; i < atomCount; ++i) {
        auto reply = hold(xcb_intern_atom_reply(connection, cookies[i], nullptr));
        x->atoms[i] = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    }
    return x;
}

}  // namespace

// The static's initialisation is thread-safe, so simultaneous first calls open one connection. A
// failure is kept too: after one null result, each later call returns null.
const Connection* shared() {
    // Kept for the life of the process: listings may run on any thread until it ends.
    static Connection* connection = open();
    return connection;
}

// `longs` counts units of four bytes, for text as well: 256 allows up to 1024 bytes. A longer
// property is cut off there.
xcb_get_property_cookie_t ask(const Connection& x, xcb_window_t window, xcb_atom_t property, std::uint32_t longs) {
    return xcb_get_property(x.connection, 0, window, property, XCB_GET_PROPERTY_TYPE_ANY, 0, longs);
}

std::vector<std::uint32_t> cardinals(const Connection& x, xcb_get_property_cookie_t cookie) {
    xcb_generic_error_t* error = nullptr;
    auto reply = hold(xcb_get_property_reply(x.connection, cookie, &error));
    std::free(error);
    if (!reply || reply->format != 32) return {};
    const auto* values = static_cast<const std::uint32_t*>(xcb_get_property_value(reply.get()));
    // The length is in bytes: 12 bytes of format 32 are 3 values.
    const int count = xcb_get_property_value_length(reply.get()) / 4;
    return std::vector<std::uint32_t>(values, values + count);
}

std::string text(const Connection& x, xcb_get_property_cookie_t cookie) {
    xcb_generic_error_t* error = nullptr;
    auto reply = hold(xcb_get_property_reply(x.connection, cookie, &error));
    std::free(error);
    // A property the window does not have is answered with format 0, so it ends here as empty too.
    if (!reply || reply->format != 8) return {};
    const auto* bytes = static_cast<const char*>(xcb_get_property_value(reply.get()));
    return std::string(bytes, std::size_t(xcb_get_property_value_length(reply.get())));
}

std::string fromLatin1(const std::string& text) {
    std::string out;
    for (unsigned char c : text) {
        if (c < 0x80) {
            out.push_back(char(c));
        } else {
            // Two bytes cover the upper half: 0xE9 becomes 0xC3 (0xC0 | 3) and 0xA9 (0x80 | 0x29).
            out.push_back(char(0xC0 | (c >> 6)));
            out.push_back(char(0x80 | (c & 0x3F)));
        }
    }
    return out;
}

std::optional<std::vector<xcb_window_t>> clientList(const Connection& x) {
    xcb_generic_error_t* error = nullptr;
    // 4096 windows is far more than any desktop shows.
    auto reply = hold(xcb_get_property_reply(
        x.connection, xcb_get_property(x.connection, 0, x.root, x.atoms[netClientList], XCB_ATOM_WINDOW, 0, 4096),
        &error));
    std::free(error);
    // A list that exists but holds no windows passes this check and gives an empty vector,
    // distinct from none.
    if (!reply || reply->type != XCB_ATOM_WINDOW || reply->format != 32) return std::nullopt;
    const auto* values = static_cast<const xcb_window_t*>(xcb_get_property_value(reply.get()));
    return std::vector<xcb_window_t>(values, values + xcb_get_property_value_length(reply.get()) / 4);
}

std::optional<std::uint32_t> currentDesktop(const Connection& x) {
    const auto values = cardinals(x, ask(x, x.root, x.atoms[netCurrentDesktop], 1));
    if (values.empty()) return std::nullopt;
    return values[0];
}

bool minimized(const Connection& x, const std::vector<std::uint32_t>& netState, const std::vector<std::uint32_t>& wmState,
               const std::vector<std::uint32_t>& desktop, std::optional<std::uint32_t> current) {
    constexpr std::uint32_t iconicState = 3;
    constexpr std::uint32_t allDesktops = 0xFFFFFFFF;
    const auto hidden = x.atoms[netWmStateHidden];
    if (hidden != XCB_ATOM_NONE && std::find(netState.begin(), netState.end(), hidden) != netState.end()) return true;
    if (wmState.empty() || wmState[0] != iconicState) return false;
    // With `wmState` {3} and `desktop` {1}, a current desktop of 1 gives true and 0 gives false.
    // If either desktop is unknown, the iconic state alone decides.
    return desktop.empty() || !current || desktop[0] == allDesktops || desktop[0] == *current;
}

bool sendToRoot(const Connection& x, xcb_window_t window, xcb_atom_t type, std::uint32_t d0, std::uint32_t d1,
                std::uint32_t d2) {
    xcb_generic_error_t* error = nullptr;
    // The event goes to the root and only names the window, so sending it would succeed for a
    // window already gone. This query is what detects that.
    auto attributes = hold(xcb_get_window_attributes_reply(
        x.connection, xcb_get_window_attributes(x.connection, window), &error));
    std::free(error);
    if (!attributes) return false;
    xcb_client_message_event_t message{};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = window;
    message.type = type;
    message.data.data32[0] = d0;
    message.data.data32[1] = d1;
    message.data.data32[2] = d2;
    const auto cookie = xcb_send_event_checked(
        x.connection, 0, x.root, XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
        reinterpret_cast<const char*>(&message));
    // Waits for the server's verdict on the send. Success says nothing about whether a window
    // manager acted on the message.
    auto* failed = xcb_request_check(x.connection, cookie);
    const bool sent = failed == nullptr;
    std::free(failed);
    return sent;
}

}  // namespace duvo::xcbwindows
