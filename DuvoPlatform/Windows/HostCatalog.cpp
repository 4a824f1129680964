/*
 * Finds out why windows from a listing are off screen and asks the window manager to show one
 * again. A listing is first narrowed to candidates; their state is then read anew from the X
 * server and passed to the three-argument overload of places, which decides without touching the
 * connection. Restoring is a separate step that reads the desktops again, since either may have
 * changed in between.
 */
#include "DuvoPlatform/Windows/HostCatalog.h"

#include "DuvoPlatform/Windows/detail/XcbWindows.h"

#include <algorithm>

namespace duvo {
namespace {

using namespace xcbwindows;

// _NET_ACTIVE_WINDOW's source indication for a pager: the request comes from the person.
constexpr std::uint32_t fromPager = 2;

}  // namespace

std::vector<HostCatalog::Candidate> HostCatalog::candidates(const std::vector<ShareableWindow>& windows) {
    std::vector<Candidate> kept;
    for (const auto& window : windows) {
        if (window.onScreen || !window.normalLayer || !window.pid) continue;
        kept.push_back(Candidate{window.id, *window.pid, window.titled()});
    }
    return kept;
}

std::map<std::uint32_t, WindowInfo::Place> HostCatalog::places(const std::vector<Candidate>& candidates,
                                                               const std::vector<ShareableWindow>& states,
                                                               std::optional<std::uint32_t> currentDesktop) {
    // Points into the caller's states, so the map must not outlive them; of two states with the
    // same id the later one counts.
    std::map<std::uint32_t, const ShareableWindow*> byId;
    for (const auto& state : states) byId[state.id] = &state;
    std::map<std::uint32_t, WindowInfo::Place> placed;
    for (const auto& candidate : candidates) {
        const auto found = byId.find(candidate.id);
        if (found == byId.end()) continue;
        const auto& state = *found->second;
        // Tested first, so a minimised window on another desktop is reported as minimized. With
        // desktop 0 shown, a titled window on desktop 2 that is not minimised becomes otherSpace;
        // an untitled one gets no entry.
        if (state.minimized) {
            placed[candidate.id] = WindowInfo::Place::minimized;
        } else if (candidate.titled && currentDesktop && state.desktop &&
                   *state.desktop != ShareableContent::allDesktops && *state.desktop != *currentDesktop) {
            placed[candidate.id] = WindowInfo::Place::otherSpace;
        }
    }
    return placed;
}

std::map<std::uint32_t, WindowInfo::Place> HostCatalog::places(const std::vector<Candidate>& candidates) {
    if (candidates.empty()) return {};
    const auto* x = shared();
    if (!x) return {};
    const auto desktopCookie = xcb_get_property(x->connection, 0, x->root, x->atoms[netCurrentDesktop],
                                                XCB_GET_PROPERTY_TYPE_ANY, 0, 1);
    struct Asked {
        xcb_get_property_cookie_t state, wmState, desktop;
    };
    std::vector<Asked> asked;
    // Only sends the questions. Five candidates make sixteen requests with the desktop's, yet the
    // replies below cost about one round trip; asked[i] must stay in step with candidates[i].
    for (const auto& candidate : candidates) {
        asked.push_back(Asked{ask(*x, candidate.id, x->atoms[netWmState], 32),
                              ask(*x, candidate.id, x->atoms[wmState], 2),
                              ask(*x, candidate.id, x->atoms[netWmDesktop], 1)});
    }
    xcb_flush(x->connection);
    std::optional<std::uint32_t> current;
    // Needed before the loop, because the minimised test compares each window with the shown
    // desktop.
    if (const auto desktop = cardinals(*x, desktopCookie); !desktop.empty()) current = desktop[0];
    std::vector<ShareableWindow> states;
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        ShareableWindow state;
        state.id = candidates[i].id;
        const auto netState = cardinals(*x, asked[i].state);
        const auto wm = cardinals(*x, asked[i].wmState);
        const auto desktop = cardinals(*x, asked[i].desktop);
        state.minimized = xcbwindows::minimized(*x, netState, wm, desktop, current);
        if (!desktop.empty()) state.desktop = desktop[0];
        states.push_back(state);
    }
    return places(candidates, states, current);
}

bool HostCatalog::restore(std::uint32_t window, WindowInfo::Place place, std::int32_t pid) {
    if (place == WindowInfo::Place::hidden) return false;
    const auto* x = shared();
    if (!x) return false;
    const auto current = currentDesktop(*x);
    const auto desktop = cardinals(*x, ask(*x, window, x->atoms[netWmDesktop], 1));
    // When either desktop is unknown the move is skipped and activation alone is tried.
    if (current && !desktop.empty() && desktop[0] != ShareableContent::allDesktops && desktop[0] != *current) {
        // The move has to go out before the activation. For a window on desktop 3 while 1 is
        // shown, this message carries 1 and then the source; the activation below carries the
        // source first and then the time.
        if (!sendToRoot(*x, window, x->atoms[netWmDesktop], *current, fromPager)) return false;
    }
    return sendToRoot(*x, window, x->atoms[netActiveWindow], fromPager, XCB_CURRENT_TIME);
}

}  // namespace duvo
