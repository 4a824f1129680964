// The host controller's watches while windows are shared: a new-window watch per application
// with a shared window, and the stage watch. HostWatches does the work; the controller hands
// it its sessions, its viewers' connections and the window listing.

#include "App/Host/HostController.h"
#include "App/Host/HostWatches.h"

#include <algorithm>

namespace duvo {

void HostController::startWatches() {
    std::weak_ptr<HostController> weak = weak_from_this();
    HostWatches::Options watching;
    watching.clock = options_.clock;
    watching.sessions = [weak] {
        std::vector<WatchedSession> all;
        auto self = weak.lock();
        if (!self) return all;
        for (const auto& [peerID, peer] : self->peers_) {
            for (const auto& [id, session] : peer->sessions) {
                all.push_back(WatchedSession{peerID,
                                             peer->viewer ? std::optional(peer->viewer->name) : std::nullopt,
                                             id,
                                             session->window.id,
                                             session->window.app,
                                             session->pid,
                                             session->lastAction});
            }
        }
        return all;
    };
    watching.send = [weak](PeerID peerID, const Signal& signal) {
        auto self = weak.lock();
        if (!self) return;
        if (const auto found = self->peers_.find(peerID); found != self->peers_.end()) {
            found->second->connection->send(signal);
        }
    };
    // A new window of an application a viewer works in comes to it whatever its size and type,
    // a modal question kept off the taskbar as much as a second document window.
    watching.shareableWindows = [] { return followableWindows(); };
    // A shared window's new title reaches the viewers that show it with the window list the
    // host sends them, unasked: each retitles its window from it.
    watching.retitled = [weak](const std::set<std::uint32_t>& windows) {
        auto self = weak.lock();
        if (!self) return;
        for (const auto& [peerID, peer] : self->peers_) {
            const bool shows = std::any_of(peer->sessions.begin(), peer->sessions.end(),
                                           [&](const auto& entry) { return windows.contains(entry.second->window.id); });
            if (shows && peer->viewer) self->list(peer);
        }
    };
    watches_ = HostWatches::make(std::move(watching));
}

}  // namespace duvo
