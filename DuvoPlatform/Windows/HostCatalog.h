#pragma once

#include "DuvoKit/Protocol/WindowInfo.h"
#include "DuvoPlatform/Windows/ShareableContent.h"

#include <cstdint>
#include <map>
#include <vector>

namespace duvo {

// Why an off-screen window is off screen, and bringing it back. On X11 a window is off screen
// because it is minimised (_NET_WM_STATE_HIDDEN or IconicState) or because it lies on another
// EWMH desktop, which stands for another Space; X11 has no hidden applications, so the place
// "hidden" never occurs here. Stateless; callable from any thread.
class HostCatalog {
public:
    HostCatalog() = delete;

    // One off-screen window worth placing.
    struct Candidate {
        std::uint32_t id = 0;
        std::int32_t pid = 0;
        bool titled = false;
        friend bool operator==(const Candidate&, const Candidate&) = default;
    };

    // The windows that are not on screen, on the normal layer and with an owning process, in order.
    static std::vector<Candidate> candidates(const std::vector<ShareableWindow>& windows);

    // Where each candidate lies: minimized for a minimised window; otherSpace for a titled one
    // on a desktop other than the one shown (and not on every desktop). Windows without a
    // known place have no entry. All state is read from the server in one pipelined batch.
    static std::map<std::uint32_t, WindowInfo::Place> places(const std::vector<Candidate>& candidates);

    // The place rule alone, over the states already read.
    static std::map<std::uint32_t, WindowInfo::Place> places(const std::vector<Candidate>& candidates,
                                                             const std::vector<ShareableWindow>& states,
                                                             std::optional<std::uint32_t> currentDesktop);

    // Asks the window manager to bring the window back: an unmapped window gives no pixels,
    // so a window on another desktop is moved to the shown one first, then the window is
    // activated (_NET_ACTIVE_WINDOW), which also restores a minimised one. True when the
    // requests were taken; the caller waits for the window to be on screen. Hidden: false.
    static bool restore(std::uint32_t window, WindowInfo::Place place, std::int32_t pid);
};

}  // namespace duvo
