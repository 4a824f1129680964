/*
 * Lists the window manager's client windows with their place, title, class, process and layer. All
 * questions for all windows are sent before the first reply is read, so the time spent waiting
 * hardly grows with the number of windows. Replies are then matched to windows by index, and the
 * shown desktop is settled first because the minimised test depends on it. No result at all means
 * that there is no connection or no client list; an empty list of windows is a valid answer.
 */
#include "DuvoPlatform/Windows/ShareableContent.h"

#include "DuvoPlatform/Windows/detail/XcbWindows.h"

#include <algorithm>
#include <cstdlib>
#include <iterator>
#include <memory>

namespace duvo {
namespace {

using namespace xcbwindows;

// Titles and class names longer than this are cut; no window needs more to be recognised.
constexpr std::uint32_t textLongs = 1024;

// The pending questions about one window; get collects the reply to each of them exactly once.
struct Asked {
    xcb_get_window_attributes_cookie_t attributes;
    xcb_get_geometry_cookie_t geometry;
    xcb_translate_coordinates_cookie_t origin;
    xcb_get_property_cookie_t pid, wmClass, netName, name, type, state, wmState, desktop;
};

bool contains(const std::vector<std::uint32_t>& values, xcb_atom_t atom) {
    // An atom that is XCB_ATOM_NONE matches nothing, even if the list holds a 0.
    return atom != XCB_ATOM_NONE && std::find(values.begin(), values.end(), atom) != values.end();
}

// WM_CLASS holds two NUL-terminated texts: the instance, then the class.
void splitClass(const std::string& raw, ShareableWindow& window) {
    // "editor\0Editor\0" splits at 6 into the instance "editor" and the class "Editor". Without
    // any NUL the whole text is the instance and the class stays as it was.
    const auto end = raw.find('\0');
    window.instance = raw.substr(0, end);
    if (end == std::string::npos) return;
    const auto rest = raw.substr(end + 1);
    window.wmClass = rest.substr(0, rest.find('\0'));
}

}  // namespace

std::optional<ShareableContent> ShareableContent::get(bool onScreenOnly) {
    const auto* x = shared();
    if (!x) return std::nullopt;
    auto* c = x->connection;
    const auto desktopCookie = ask(*x, x->root, x->atoms[netCurrentDesktop], 1);
    const auto list = clientList(*x);
    if (!list) return std::nullopt;

    std::vector<Asked> asked;
    asked.reserve(list->size());
    for (const auto window : *list) {
        asked.push_back(Asked{
            .attributes = xcb_get_window_attributes(c, window),
            .geometry = xcb_get_geometry(c, window),
            .origin = xcb_translate_coordinates(c, window, x->root, 0, 0),
            .pid = ask(*x, window, x->atoms[netWmPid], 1),
            .wmClass = ask(*x, window, XCB_ATOM_WM_CLASS, textLongs),
            .netName = ask(*x, window, x->atoms[netWmName], textLongs),
            .name = ask(*x, window, XCB_ATOM_WM_NAME, textLongs),
            .type = ask(*x, window, x->atoms[netWmWindowType], 32),
            .state = ask(*x, window, x->atoms[netWmState], 32),
            .wmState = ask(*x, window, x->atoms[wmState], 2),
            .desktop = ask(*x, window, x->atoms[netWmDesktop], 1),
        });
    }
    xcb_flush(c);

    ShareableContent content;
    if (const auto desktop = cardinals(*x, desktopCookie); !desktop.empty()) content.currentDesktop = desktop[0];
    for (std::size_t i = 0; i < list->size(); ++i) {
        const auto& a = asked[i];
        ShareableWindow window;
        window.id = (*list)[i];
        xcb_generic_error_t* error = nullptr;
        std::unique_ptr<xcb_get_window_attributes_reply_t, decltype(&std::free)> attributes(
            xcb_get_window_attributes_reply(c, a.attributes, &error), &std::free);
        std::free(error);
        error = nullptr;
        std::unique_ptr<xcb_get_geometry_reply_t, decltype(&std::free)> geometry(
            xcb_get_geometry_reply(c, a.geometry, &error), &std::free);
        std::free(error);
        error = nullptr;
        std::unique_ptr<xcb_translate_coordinates_reply_t, decltype(&std::free)> origin(
            xcb_translate_coordinates_reply(c, a.origin, &error), &std::free);
        std::free(error);
        // Every reply is collected before a vanished window is skipped, because xcb keeps
        // unclaimed replies in memory for as long as the connection lives.
        const auto pid = cardinals(*x, a.pid);
        splitClass(text(*x, a.wmClass), window);
        const auto netName = text(*x, a.netName);
        const auto name = text(*x, a.name);
        const auto types = cardinals(*x, a.type);
        const auto states = cardinals(*x, a.state);
        const auto wm = cardinals(*x, a.wmState);
        const auto desktop = cardinals(*x, a.desktop);
        // A window destroyed between the list and the questions has no attributes: left out.
        if (!attributes || !geometry) continue;

        // The property is an unsigned number set by the client. 0 and values above 0x7FFFFFFF,
        // which would turn negative, leave the window without a pid, and HostCatalog::candidates
        // then drops it.
        if (!pid.empty() && pid[0] > 0 && pid[0] <= 0x7FFFFFFF) window.pid = std::int32_t(pid[0]);
        // _NET_WM_NAME is UTF-8 by definition and is preferred; the older WM_NAME is converted
        // from Latin-1.
        window.title = netName.empty() ? fromLatin1(name) : netName;
        window.width = geometry->width;
        window.height = geometry->height;
        // The position comes from translating the window's own corner to the root, since the
        // geometry reply is relative to the parent, often a frame the window manager added.
        if (origin) {
            window.x = origin->dst_x;
            window.y = origin->dst_y;
        }
        window.minimized = xcbwindows::minimized(*x, states, wm, desktop, content.currentDesktop);
        // Viewable means that the window and all its ancestors are mapped; a window covered by
        // others still counts as on screen.
        window.onScreen = attributes->map_state == XCB_MAP_STATE_VIEWABLE && !window.minimized;
        // Only the first type listed decides, and a window that declares none counts as normal.
        const bool normalType = types.empty() || types[0] == x->atoms[netWmWindowTypeNormal] ||
                                types[0] == x->atoms[netWmWindowTypeDialog];
        window.normalLayer = normalType && !attributes->override_redirect &&
                             !contains(states, x->atoms[netWmStateSkipTaskbar]);
        constexpr Atom beside[] = {netWmWindowTypeDesktop,      netWmWindowTypeDock,    netWmWindowTypeDropdownMenu,
                                   netWmWindowTypePopupMenu,    netWmWindowTypeTooltip, netWmWindowTypeNotification,
                                   netWmWindowTypeCombo,        netWmWindowTypeDnd};
        // Wider than normalLayer: a dialog that skips the taskbar, or a window of a type not
        // listed here, has its own layer without being on the normal one.
        window.ownLayer = !attributes->override_redirect &&
                          (types.empty() || std::none_of(std::begin(beside), std::end(beside),
                                                         [&](Atom kind) { return types[0] == x->atoms[kind]; }));
        if (!desktop.empty()) window.desktop = desktop[0];
        // Tested only now because onScreen depends on the replies; minimised windows are left out
        // here too.
        if (onScreenOnly && !window.onScreen) continue;
        content.windows.push_back(std::move(window));
    }
    return content;
}

}  // namespace duvo
