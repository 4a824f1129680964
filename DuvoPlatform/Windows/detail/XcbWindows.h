#pragma once

// The process's xcb connection for window lists and window-manager requests. Internal to
// DuvoPlatform/Windows: X headers stay out of every public header. xcb is thread-safe, so
// the connection is shared by every caller without a lock of ours.

#include <xcb/xcb.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace duvo::xcbwindows {

enum Atom : std::size_t {
    netClientList,
    netCurrentDesktop,
    netNumberOfDesktops,
    netWmPid,
    netWmName,
    netWmWindowType,
    netWmWindowTypeNormal,
    netWmWindowTypeDialog,
    netWmWindowTypeDesktop,
    netWmWindowTypeDock,
    netWmWindowTypeDropdownMenu,
    netWmWindowTypePopupMenu,
    netWmWindowTypeTooltip,
    netWmWindowTypeNotification,
    netWmWindowTypeCombo,
    netWmWindowTypeDnd,
    netWmState,
    netWmStateHidden,
    netWmStateSkipTaskbar,
    netWmDesktop,
    netActiveWindow,
    wmState,
    utf8String,
    atomCount
};

struct Connection {
    xcb_connection_t* connection = nullptr;
    xcb_window_t root = 0;
    xcb_atom_t atoms[atomCount] = {};
};

// Opened on first use; none when there is no X display.
const Connection* shared();

// A property read in a batch: ask first for every window, then collect the replies.
xcb_get_property_cookie_t ask(const Connection& x, xcb_window_t window, xcb_atom_t property, std::uint32_t longs);
// The 32-bit values of a reply (CARDINAL, WINDOW, ATOM); empty for an error or another format.
std::vector<std::uint32_t> cardinals(const Connection& x, xcb_get_property_cookie_t cookie);
// The bytes of an 8-bit reply; empty for an error or another format.
std::string text(const Connection& x, xcb_get_property_cookie_t cookie);

// WM_NAME in the ISO Latin-1 encoding the ICCCM gives it, as UTF-8.
std::string fromLatin1(const std::string& text);

// The windows of _NET_CLIENT_LIST; none when the root has no such list.
std::optional<std::vector<xcb_window_t>> clientList(const Connection& x);
std::optional<std::uint32_t> currentDesktop(const Connection& x);

// Minimised: _NET_WM_STATE_HIDDEN, or the ICCCM IconicState on the desktop shown. Window
// managers (openbox among them) also put windows of other desktops into IconicState; those
// are on another desktop, not minimised.
bool minimized(const Connection& x, const std::vector<std::uint32_t>& netState, const std::vector<std::uint32_t>& wmState,
               const std::vector<std::uint32_t>& desktop, std::optional<std::uint32_t> current);

// Sends an EWMH client message to the root, as pagers and task bars do. True when the server
// took it and the window still exists.
bool sendToRoot(const Connection& x, xcb_window_t window, xcb_atom_t type, std::uint32_t d0, std::uint32_t d1 = 0,
                std::uint32_t d2 = 0);

}  // namespace duvo::xcbwindows
