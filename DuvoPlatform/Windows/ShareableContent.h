#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace duvo {

// One top-level window as the window manager lists it (EWMH _NET_CLIENT_LIST).
struct ShareableWindow {
    std::uint32_t id = 0;
    // The process that made the window (_NET_WM_PID); none when the window does not say.
    std::optional<std::int32_t> pid;
    // WM_CLASS: the instance name and the class name.
    std::string instance;
    std::string wmClass;
    // _NET_WM_NAME, else WM_NAME; empty when the window has neither.
    std::string title;
    // The client area in root coordinates, in points (a point is a pixel on X11).
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
    // Mapped and viewable now, so its pixels can be captured where it is.
    bool onScreen = false;
    // The normal window layer: a NORMAL or DIALOG window (no type counts as NORMAL) that is
    // neither override-redirect nor kept off the taskbar. Panels, docks and the desktop are not.
    bool normalLayer = false;
    // A window of its application's own that a person works in, whatever its size and type: a
    // managed window that is neither override-redirect, the desktop, a dock nor a popup (menus,
    // tooltips, lists and notifications stand beside a window; they are not windows to open).
    // Dialogs kept off the taskbar are such windows.
    bool ownLayer = false;
    // _NET_WM_STATE_HIDDEN or the ICCCM IconicState.
    bool minimized = false;
    // _NET_WM_DESKTOP; 0xFFFFFFFF means every desktop.
    std::optional<std::uint32_t> desktop;

    bool titled() const { return !title.empty(); }
};

// What the X server holds now: the managed top-level windows and the desktop shown. Every
// property of every window is asked in one pipelined batch, so a listing costs two round trips
// to the server whatever the number of windows.
struct ShareableContent {
    std::vector<ShareableWindow> windows;
    std::optional<std::uint32_t> currentDesktop;

    static constexpr std::uint32_t allDesktops = 0xFFFFFFFF;

    // None when there is no X display or no window manager list to read. Callable from any thread.
    static std::optional<ShareableContent> get(bool onScreenOnly);
};

}  // namespace duvo
