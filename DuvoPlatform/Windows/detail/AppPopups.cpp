/*
 * Finds the override-redirect windows that belong to one shared window's application, scanning the
 * root's children afresh on each call. The constructor reads the shared window's process id and
 * client leader; viewablePopup() then decides what counts as a visible popup and belongs()
 * compares the two marks. list() collects the matches, while ownOnTop() judges only the topmost
 * popup. Windows can vanish during a scan, so errors are taken from the display along the way.
 */
#include "DuvoPlatform/Windows/detail/AppPopups.h"

#include "DuvoPlatform/Support/detail/XErrors.h"

#include <X11/Xatom.h>

namespace duvo {

namespace {

// One 32-bit value of a window's property of that type.
std::optional<unsigned long> cardinal(Display* display, Window window, const char* name, Atom type) {
    const Atom property = XInternAtom(display, name, False);
    Atom actual = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    std::optional<unsigned long> value;
    // Asks for a single item and accepts it only with the exact type and format, so a missing or
    // odd property gives nothing.
    if (XGetWindowProperty(display, window, property, 0, 1, False, type, &actual, &format, &count, &after, &data) ==
            Success &&
        data && actual == type && format == 32 && count == 1) {
        value = *reinterpret_cast<unsigned long*>(data);
    }
    if (data) XFree(data);
    return value;
}

}  // namespace

AppPopups::AppPopups(Display* display, Window shared)
    : display_(display), root_(DefaultRootWindow(display)), shared_(shared) {
    // A process id of 0 or a missing leader leaves that mark unset and belongs() skips it; with
    // both unset no window matches.
    if (auto pid = cardinal(display, shared, "_NET_WM_PID", XA_CARDINAL); pid && *pid != 0) pid_ = std::uint32_t(*pid);
    leader_ = cardinal(display, shared, "WM_CLIENT_LEADER", XA_WINDOW).value_or(0);
    XErrors::take(display);
}

bool AppPopups::belongs(Window window) const {
    if (pid_) {
        const auto pid = cardinal(display_, window, "_NET_WM_PID", XA_CARDINAL);
        if (pid && *pid == *pid_) return true;
    }
    if (leader_ != 0) {
        const auto leader = cardinal(display_, window, "WM_CLIENT_LEADER", XA_WINDOW);
        if (leader && *leader == leader_) return true;
    }
    return false;
}

std::optional<AppPopups::Popup> AppPopups::viewablePopup(Window window, const XWindowAttributes& screen) const {
    XWindowAttributes attributes{};
    if (!XGetWindowAttributes(display_, window, &attributes) || XErrors::take(display_) != Success) return std::nullopt;
    // InputOnly windows have no pixels to show, so only InputOutput ones pass.
    if (!attributes.override_redirect || attributes.map_state != IsViewable || attributes.c_class != InputOutput) {
        return std::nullopt;
    }
    // Window managers keep 1×1 override-redirect helpers of their own, and toolkits park
    // windows off the screen: neither is shown to anyone.
    const int right = attributes.x + attributes.width, bottom = attributes.y + attributes.height;
    // Reaching into the screen is enough: a popup 200 wide at x -200 ends at 0 and is dropped,
    // while at -199 one column shows and it stays.
    if (attributes.width <= 1 || attributes.height <= 1 || right <= 0 || bottom <= 0 || attributes.x >= screen.width ||
        attributes.y >= screen.height) {
        return std::nullopt;
    }
    // X gives the outer corner of the border, so the border's width is added to reach the corner
    // of the content.
    return Popup{window, attributes.x + attributes.border_width, attributes.y + attributes.border_width,
                 attributes.width, attributes.height, attributes.depth};
}

std::vector<AppPopups::Popup> AppPopups::list() const {
    std::vector<Popup> found;
    Window rootReturn = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    XWindowAttributes screen{};
    if (!XGetWindowAttributes(display_, root_, &screen)) return found;
    if (!XQueryTree(display_, root_, &rootReturn, &parent, &children, &count)) return found;
    for (unsigned i = 0; i < count; ++i) {
        if (children[i] == shared_) continue;
        auto popup = viewablePopup(children[i], screen);
        if (popup && belongs(children[i])) found.push_back(*popup);
    }
    if (children) XFree(children);
    XErrors::take(display_);
    return found;
}

bool AppPopups::ownOnTop() const {
    Window rootReturn = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    XWindowAttributes screen{};
    if (!XGetWindowAttributes(display_, root_, &screen)) return false;
    if (!XQueryTree(display_, root_, &rootReturn, &parent, &children, &count)) return false;
    bool own = false;
    // Children come bottom to top: the first popup from the end is the topmost.
    for (unsigned i = count; i-- > 0;) {
        if (!viewablePopup(children[i], screen)) continue;
        // The search ends at the first popup found, whoever owns it, so another program's menu
        // above one of the application's gives false.
        own = belongs(children[i]);
        break;
    }
    if (children) XFree(children);
    XErrors::take(display_);
    return own;
}

}  // namespace duvo
