#pragma once

#include <X11/Xlib.h>

#include <cstdint>
#include <optional>
#include <vector>

namespace duvo {

// The popups a shared window's application shows over or beside it: menus dropped from its
// menu bar, popovers, combo lists, completion lists and tooltips. X keeps them as
// override-redirect windows straight under the root, outside the shared window; one belongs to
// the application when it names the same process (_NET_WM_PID) or the same client leader
// (WM_CLIENT_LEADER) as the shared window. Windows of other programs never count.
class AppPopups {
public:
    struct Popup {
        Window window = 0;
        int x = 0, y = 0;  // root coordinates of its top-left corner
        int width = 0, height = 0;
        int depth = 0;
    };

    // What marks the shared window's application, read once per shared window.
    AppPopups(Display* display, Window shared);

    // The application's viewable popups, bottom to top.
    std::vector<Popup> list() const;
    // Whether the topmost popup on the screen (an override-redirect window over some of it)
    // is one of the application's: a keyboard grab held while one is open is the
    // application's own, as menus and popovers grab the keyboard while open. A screen locker
    // or another program's menu is on top while it holds the keyboard.
    bool ownOnTop() const;

private:
    std::optional<Popup> viewablePopup(Window window, const XWindowAttributes& screen) const;
    bool belongs(Window window) const;

    Display* display_;
    Window root_;
    Window shared_;
    std::optional<std::uint32_t> pid_;
    Window leader_ = 0;
};

}  // namespace duvo
