/*
 * Reads and changes top-level windows over one Xlib connection shared by the process. The calls on
 * the server take the lock, then work through Connection, whose helpers for properties, geometry
 * and messages lock nothing themselves. The mutex is not recursive, so a public method that called
 * another would deadlock; steps they share belong in Connection. X can report a failed request
 * apart from the call that made it, so XErrors is read to learn how requests fared. Most changes
 * go as client messages to the root, where the window manager decides what to do with them.
 */
#include "DuvoPlatform/Windows/WindowServer.h"

#include "DuvoKit/Core/CHandle.h"
#include "DuvoPlatform/Support/detail/XErrors.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <set>

namespace duvo {

namespace {

constexpr unsigned long allDesktops = 0xFFFFFFFF;
// The sender of EWMH requests: a pager, so window managers apply them without the focus
// stealing rules they keep for applications.
constexpr long sourcePager = 2;

}  // namespace

struct WindowServer::Connection {
    Display* display = nullptr;
    Window root = 0;

    explicit Connection(Display* opened) : display(opened), root(DefaultRootWindow(opened)) { XErrors::watch(display); }
    ~Connection() {
        XErrors::forget(display);
        XCloseDisplay(display);
    }

    Atom atom(const char* name) { return XInternAtom(display, name, False); }

    // A property of 32-bit items (format 32 arrives as longs); empty when it is absent.
    std::vector<unsigned long> cardinals(Window window, const char* name, Atom type, long most = 4096) {
        // `most` counts 32-bit items, so a longer list is cut, by default at 4096. A property of
        // another type also gives an empty list, as the server then returns no items.
        std::vector<unsigned long> values;
        Atom actualType = 0;
        int format = 0;
        unsigned long items = 0, after = 0;
        unsigned char* data = nullptr;
        int read = XGetWindowProperty(display, window, atom(name), 0, most, False, type, &actualType, &format, &items,
                                      &after, &data);
        CHandle<unsigned char, XFree> held(data);
        if (read != Success || !held || format != 32) return values;
        auto* longs = reinterpret_cast<unsigned long*>(held.get());
        values.assign(longs, longs + items);
        return values;
    }

    // Tells an absent property (nothing) from one that is there but empty (an empty string), which
    // cardinals() does not. The length is asked in 32-bit units, so 4096 reads up to 16384 bytes.
    std::optional<std::string> text(Window window, const char* name, Atom type) {
        Atom actualType = 0;
        int format = 0;
        unsigned long items = 0, after = 0;
        unsigned char* data = nullptr;
        int read = XGetWindowProperty(display, window, atom(name), 0, 4096, False, type, &actualType, &format, &items,
                                      &after, &data);
        CHandle<unsigned char, XFree> held(data);
        if (read != Success || !held || format != 8) return std::nullopt;
        return std::string(reinterpret_cast<const char*>(held.get()), items);
    }

    // Reads the root's list again on each call, so a window manager that starts or is replaced
    // later is judged by its own list.
    bool supported(const char* name) {
        auto list = cardinals(root, "_NET_SUPPORTED", XA_ATOM);
        Atom wanted = atom(name);
        return std::find(list.begin(), list.end(), wanted) != list.end();
    }

    // The first take clears errors left by earlier calls, so the second speaks for this request. A
    // true answer holds only for the moment it was given.
    bool alive(Window window) {
        XWindowAttributes attributes{};
        XErrors::take(display);
        Status got = XGetWindowAttributes(display, window, &attributes);
        return XErrors::take(display) == Success && got != 0;
    }

    // The two substructure masks deliver the event to whoever selected them on the root, normally
    // the window manager; `window` is only the subject of the message. No reply tells whether it
    // was acted on.
    void sendToRoot(Window window, const char* type, long l0, long l1 = 0, long l2 = 0, long l3 = 0, long l4 = 0) {
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = window;
        event.xclient.message_type = atom(type);
        event.xclient.format = 32;
        event.xclient.data.l[0] = l0;
        event.xclient.data.l[1] = l1;
        event.xclient.data.l[2] = l2;
        event.xclient.data.l[3] = l3;
        event.xclient.data.l[4] = l4;
        XSendEvent(display, root, False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
    }

    // Left, right, top, bottom decoration widths; zeros without a window manager.
    std::array<long, 4> extents(Window window) {
        auto values = cardinals(window, "_NET_FRAME_EXTENTS", XA_CARDINAL, 4);
        // Anything but four values counts as no decorations, so the outer frame is then the client
        // area itself.
        if (values.size() != 4) return {0, 0, 0, 0};
        return {long(values[0]), long(values[1]), long(values[2]), long(values[3])};
    }

    // Takes the client's corner in the root and grows it by the decorations. A client of 800 by
    // 600 at root (101, 124) with extents 1, 1, 24, 1 gives a frame at (100, 100) of 802 by 625.
    std::optional<Rect> frame(Window window) {
        if (!alive(window)) return std::nullopt;
        Window rootReturn = 0, child = 0;
        int x = 0, y = 0;
        unsigned width = 0, height = 0, border = 0, depth = 0;
        if (!XGetGeometry(display, window, &rootReturn, &x, &y, &width, &height, &border, &depth)) return std::nullopt;
        int rootX = 0, rootY = 0;
        // XGetGeometry gives x and y relative to the parent, which may be the window manager's
        // frame, so the client's own origin is translated to the root instead.
        if (!XTranslateCoordinates(display, window, root, 0, 0, &rootX, &rootY, &child)) return std::nullopt;
        if (XErrors::take(display) != Success) return std::nullopt;
        auto [left, right, top, bottom] = extents(window);
        return Rect{{double(rootX - left), double(rootY - top)},
                    {double(long(width) + left + right), double(long(height) + top + bottom)}};
    }

    std::vector<Window> clientList(const char* name) {
        std::vector<Window> list;
        for (unsigned long id : cardinals(root, name, XA_WINDOW)) list.push_back(Window(id));
        return list;
    }
};

// The local static is set up once even when threads race for it. A failed open is kept as null and
// not tried again; an opened server is not deleted here, so its connection lasts as long as the
// process.
WindowServer* WindowServer::shared() {
    static WindowServer* server = []() -> WindowServer* {
        Display* display = XOpenDisplay(nullptr);
        if (!display) return nullptr;
        return new WindowServer(std::make_unique<Connection>(display));
    }();
    return server;
}

WindowServer::WindowServer(std::unique_ptr<Connection> connection) : connection_(std::move(connection)) {}

// Defined here because unique_ptr needs the complete Connection type to delete it, and the header
// only declares that type.
WindowServer::~WindowServer() = default;

std::optional<Rect> WindowServer::frame(std::uint32_t window) {
    std::lock_guard guard(lock_);
    return connection_->frame(window);
}

std::optional<Size> WindowServer::contentSize(std::uint32_t window) {
    std::lock_guard guard(lock_);
    auto& c = *connection_;
    // frame() adds the extents and the subtraction below takes them off again: 802 by 625 with
    // extents 1, 1, 24, 1 gives back 800 by 600.
    const auto outer = c.frame(window);
    if (!outer) return std::nullopt;
    const auto [left, right, top, bottom] = c.extents(window);
    return Size{outer->width() - double(left + right), outer->height() - double(top + bottom)};
}

std::optional<Rect> WindowServer::workArea() {
    std::lock_guard guard(lock_);
    auto& c = *connection_;
    const auto areas = c.cardinals(c.root, "_NET_WORKAREA", XA_CARDINAL);
    if (areas.size() < 4) return std::nullopt;
    // One rectangle per desktop; a window manager that publishes only one means it for all.
    std::size_t desktop = 0;
    const auto current = c.cardinals(c.root, "_NET_CURRENT_DESKTOP", XA_CARDINAL, 1);
    // With eight values and desktop 1 current, (1 + 1) * 4 is 8, which fits, so the rectangle
    // starts at index 4. With only four values it does not fit and the first rectangle is used.
    if (!current.empty() && (current[0] + 1) * 4 <= areas.size()) desktop = current[0];
    const auto* area = &areas[desktop * 4];
    if (area[2] == 0 || area[3] == 0) return std::nullopt;
    return Rect{{double(long(area[0])), double(long(area[1]))}, {double(area[2]), double(area[3])}};
}

std::optional<std::int32_t> WindowServer::pid(std::uint32_t window) {
    std::lock_guard guard(lock_);
    if (!connection_->alive(window)) return std::nullopt;
    auto values = connection_->cardinals(window, "_NET_WM_PID", XA_CARDINAL, 1);
    XErrors::take(connection_->display);
    // Zero names no process, and a value above 0x7FFFFFFF would not fit the signed result, so both
    // count as the window not saying.
    if (values.empty() || values[0] == 0 || values[0] > 0x7FFFFFFF) return std::nullopt;
    return std::int32_t(values[0]);
}

std::optional<std::string> WindowServer::title(std::uint32_t window) {
    std::lock_guard guard(lock_);
    auto& c = *connection_;
    if (!c.alive(window)) return std::nullopt;
    auto name = c.text(window, "_NET_WM_NAME", c.atom("UTF8_STRING"));
    // The fallback is for an absent _NET_WM_NAME: one that is there but empty stays the title.
    if (!name) name = c.text(window, "WM_NAME", AnyPropertyType);
    XErrors::take(c.display);
    return name.value_or("");
}

bool WindowServer::exists(std::uint32_t window) {
    std::lock_guard guard(lock_);
    return connection_->alive(window);
}

bool WindowServer::isViewable(std::uint32_t window) {
    std::lock_guard guard(lock_);
    XWindowAttributes attributes{};
    XErrors::take(connection_->display);
    Status got = XGetWindowAttributes(connection_->display, window, &attributes);
    return XErrors::take(connection_->display) == Success && got != 0 && attributes.map_state == IsViewable;
}

bool WindowServer::isNormal(std::uint32_t window) {
    std::lock_guard guard(lock_);
    auto& c = *connection_;
    if (!c.alive(window)) return false;
    auto types = c.cardinals(window, "_NET_WM_WINDOW_TYPE", XA_ATOM);
    auto states = c.cardinals(window, "_NET_WM_STATE", XA_ATOM);
    XErrors::take(c.display);
    // Only the first type listed is judged, so a window that names another type before NORMAL is
    // not normal here.
    bool normal = types.empty() || types.front() == c.atom("_NET_WM_WINDOW_TYPE_NORMAL");
    bool offTaskbar = std::find(states.begin(), states.end(), c.atom("_NET_WM_STATE_SKIP_TASKBAR")) != states.end();
    return normal && !offTaskbar;
}

// Takes outer-frame values but sends a client size: 802 by 625 with extents 1, 1, 24, 1 asks for
// 800 by 600. What the caller leaves out is filled from the current frame, and a size that leaves
// no client pixel inside the decorations is refused before anything is sent.
bool WindowServer::moveResize(std::uint32_t window, std::optional<Point> to, std::optional<Size> size) {
    std::lock_guard guard(lock_);
    auto& c = *connection_;
    auto current = c.frame(window);
    if (!current) return false;
    auto [left, right, top, bottom] = c.extents(window);
    long x = std::lround(to ? to->x : current->minX());
    long y = std::lround(to ? to->y : current->minY());
    Size outer = size.value_or(current->size);
    long width = std::lround(outer.width) - left - right;
    long height = std::lround(outer.height) - top - bottom;
    if (width < 1 || height < 1) return false;
    XErrors::take(c.display);
    // Only what is asked for is sent: the place read here may be one the window manager is
    // still leaving, for a move sent just before, and sending it again would undo that move.
    if (c.supported("_NET_MOVERESIZE_WINDOW")) {
        // North-west gravity: x and y name the outer frame's top-left corner.
        long flags = NorthWestGravity | (sourcePager << 12);
        // Bits 8 to 11 say which of x, y, width and height count; the gravity sits below them and
        // the source above. A move alone is 1 + 8192 + 256 + 512 = 8961, so the width and height
        // sent with it are ignored.
        if (to) flags |= (1L << 8) | (1L << 9);
        if (size) flags |= (1L << 10) | (1L << 11);
        c.sendToRoot(window, "_NET_MOVERESIZE_WINDOW", flags, x, y, width, height);
    } else if (to && size) {
        // These calls name the client window's place, not the frame's, so the left and top
        // decoration widths are added.
        XMoveResizeWindow(c.display, window, int(x + left), int(y + top), unsigned(width), unsigned(height));
    } else if (to) {
        XMoveWindow(c.display, window, int(x + left), int(y + top));
    } else {
        XResizeWindow(c.display, window, unsigned(width), unsigned(height));
    }
    return XErrors::take(c.display) == Success;
}

bool WindowServer::activate(std::uint32_t window) {
    std::lock_guard guard(lock_);
    auto& c = *connection_;
    if (!c.alive(window)) return false;
    XWindowAttributes attributes{};
    XGetWindowAttributes(c.display, window, &attributes);
    // A minimised window is unmapped; mapping it asks the window manager to restore it.
    if (attributes.map_state != IsViewable) XMapWindow(c.display, window);
    // The window is sent to the desktop now shown before it is activated: one on desktop 2 while 0
    // is shown gets a request for 0.
    auto current = c.cardinals(c.root, "_NET_CURRENT_DESKTOP", XA_CARDINAL, 1);
    auto own = c.cardinals(window, "_NET_WM_DESKTOP", XA_CARDINAL, 1);
    if (!current.empty() && !own.empty() && own[0] != allDesktops && own[0] != current[0]) {
        c.sendToRoot(window, "_NET_WM_DESKTOP", long(current[0]), sourcePager);
    }
    // Sent last, so the requests to map and move the window reach the window manager first. The
    // final zero says that the sender has no active window of its own.
    c.sendToRoot(window, "_NET_ACTIVE_WINDOW", sourcePager, CurrentTime, 0);
    return XErrors::take(c.display) == Success;
}

bool WindowServer::setInputFocus(std::uint32_t window) {
    std::lock_guard guard(lock_);
    auto& c = *connection_;
    if (!c.alive(window)) return false;
    XSetInputFocus(c.display, window, RevertToParent, CurrentTime);
    // A refused focus ends the call here, so the client is not told to take a focus the server did
    // not give.
    if (XErrors::take(c.display) != Success) return false;
    auto protocols = c.cardinals(window, "WM_PROTOCOLS", XA_ATOM);
    Atom takeFocus = c.atom("WM_TAKE_FOCUS");
    if (std::find(protocols.begin(), protocols.end(), takeFocus) != protocols.end()) {
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = window;
        event.xclient.message_type = c.atom("WM_PROTOCOLS");
        event.xclient.format = 32;
        event.xclient.data.l[0] = long(takeFocus);
        event.xclient.data.l[1] = CurrentTime;
        XSendEvent(c.display, window, False, NoEventMask, &event);
    }
    return XErrors::take(c.display) == Success;
}

std::optional<std::uint32_t> WindowServer::focusedClient() {
    std::lock_guard guard(lock_);
    auto& c = *connection_;
    Window focus = 0;
    int revert = 0;
    XGetInputFocus(c.display, &focus, &revert);
    if (focus == None || focus == PointerRoot || focus == c.root) return std::nullopt;
    auto listed = c.clientList("_NET_CLIENT_LIST");
    std::set<Window> clients(listed.begin(), listed.end());
    // The focus may sit on a child of the client; without a window manager there is no list,
    // and the top-level window holding the focus is the client.
    Window window = focus;
    // Climbs one parent a turn: with the focus on window 30, whose parent 20 is a client, the
    // first turn finds nothing and the second returns 20.
    while (true) {
        if (clients.count(window)) return std::uint32_t(window);
        Window rootReturn = 0, parent = 0;
        Window* children = nullptr;
        unsigned count = 0;
        if (!XQueryTree(c.display, window, &rootReturn, &parent, &children, &count)) break;
        if (children) XFree(children);
        if (parent == c.root || parent == None) {
            // When there is a list, a top-level window missing from it is no client and the answer
            // is nothing.
            if (clients.empty()) return std::uint32_t(window);
            break;
        }
        window = parent;
    }
    XErrors::take(c.display);
    return std::nullopt;
}

bool WindowServer::setSticky(std::uint32_t window, bool sticky) {
    std::lock_guard guard(lock_);
    auto& c = *connection_;
    if (!c.alive(window)) return false;
    unsigned long desktop = allDesktops;
    if (!sticky) {
        auto current = c.cardinals(c.root, "_NET_CURRENT_DESKTOP", XA_CARDINAL, 1);
        // With no current desktop to read, the window goes to desktop 0.
        desktop = current.empty() ? 0 : current[0];
    }
    c.sendToRoot(window, "_NET_WM_DESKTOP", long(desktop), sourcePager);
    return XErrors::take(c.display) == Success;
}

std::optional<std::uint32_t> WindowServer::desktop(std::uint32_t window) {
    std::lock_guard guard(lock_);
    auto& c = *connection_;
    if (!c.alive(window)) return std::nullopt;
    auto values = c.cardinals(window, "_NET_WM_DESKTOP", XA_CARDINAL, 1);
    XErrors::take(c.display);
    if (values.empty()) return std::nullopt;
    return std::uint32_t(values[0]);
}

std::vector<std::uint32_t> WindowServer::clients() {
    std::lock_guard guard(lock_);
    std::vector<std::uint32_t> list;
    for (Window window : connection_->clientList("_NET_CLIENT_LIST")) list.push_back(std::uint32_t(window));
    return list;
}

// Keeps the property's order, so the last entry is the topmost window. Empty when the property is
// absent, as with clients().
std::vector<std::uint32_t> WindowServer::stacking() {
    std::lock_guard guard(lock_);
    std::vector<std::uint32_t> list;
    for (Window window : connection_->clientList("_NET_CLIENT_LIST_STACKING")) list.push_back(std::uint32_t(window));
    return list;
}

}  // namespace duvo
