#pragma once

// The plain window calls over Xlib and EWMH that the host's window handles rest on. A window is
// named by the X id of its client window (the application's own top-level window, not the
// frame a window manager puts around it); frames are outer frames, decorations included, in
// root-window coordinates, where a point is a pixel. Nothing is logged here: callers log.

#include "DuvoKit/Core/Geometry.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace duvo {

class WindowServer {
public:
    // The process's connection for window calls, opened on first use; nothing without an X
    // display. Every call is safe from any thread (one lock around the connection).
    static WindowServer* shared();

    ~WindowServer();
    WindowServer(const WindowServer&) = delete;
    WindowServer& operator=(const WindowServer&) = delete;

    // The outer frame: client geometry translated to the root, grown by _NET_FRAME_EXTENTS.
    // Nothing for a window that does not exist.
    std::optional<Rect> frame(std::uint32_t window);
    // The client window's own size, the decorations left out: what a capture of the window shows.
    std::optional<Size> contentSize(std::uint32_t window);
    // _NET_WM_PID, or nothing when the window does not say.
    std::optional<std::int32_t> pid(std::uint32_t window);
    // _NET_WM_NAME, else WM_NAME; nothing when the window does not exist.
    std::optional<std::string> title(std::uint32_t window);
    bool exists(std::uint32_t window);
    bool isViewable(std::uint32_t window);
    // An ordinary application window: of type normal (or no type) and not kept off the taskbar.
    bool isNormal(std::uint32_t window);

    // Moves the outer frame's top-left to `to`, gives the outer frame `size`, or both,
    // through _NET_MOVERESIZE_WINDOW when the window manager offers it, else directly.
    // True when the request reached the server without an error; the window manager applies
    // it some time later.
    bool moveResize(std::uint32_t window, std::optional<Point> to, std::optional<Size> size);

    // Un-minimises the window, brings it to the current desktop and asks the window manager
    // to activate it (_NET_ACTIVE_WINDOW), which raises it.
    bool activate(std::uint32_t window);
    // Gives the window the keyboard focus without raising it: XSetInputFocus, plus
    // WM_TAKE_FOCUS when the window takes part in that protocol. False on an X error
    // (a window that is not viewable refuses the focus).
    bool setInputFocus(std::uint32_t window);
    // The client window that holds the keyboard focus (the focus window or its nearest
    // ancestor that is a client); nothing when the focus is on no client.
    std::optional<std::uint32_t> focusedClient();

    // Keeps the window on every desktop (_NET_WM_DESKTOP 0xFFFFFFFF), or puts it on the current one.
    bool setSticky(std::uint32_t window, bool sticky);
    // _NET_WM_DESKTOP; 0xFFFFFFFF for a sticky window.
    std::optional<std::uint32_t> desktop(std::uint32_t window);

    // The current desktop's _NET_WORKAREA: the root less the panels' struts; nothing when the
    // window manager does not publish it.
    std::optional<Rect> workArea();

    // _NET_CLIENT_LIST (mapping order) and _NET_CLIENT_LIST_STACKING (bottom to top).
    std::vector<std::uint32_t> clients();
    std::vector<std::uint32_t> stacking();

private:
    struct Connection;
    explicit WindowServer(std::unique_ptr<Connection> connection);
    std::unique_ptr<Connection> connection_;
    std::mutex lock_;
};

}  // namespace duvo
