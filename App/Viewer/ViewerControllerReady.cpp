// An authenticated link made useful: this Mac's model to the host, then clock pings that also
// watch the host's silence: its windows lost after 1.5 s, the link ended after the dead-peer
// bound.

#include "App/Viewer/ViewerController.h"
#include "App/Viewer/ViewerLog.h"

#include "DuvoPlatform/Support/EventLog.h"
#include "DuvoPlatform/Windows/DesktopEntries.h"

#include <algorithm>

namespace duvo {
namespace {

using namespace std::chrono_literals;

constexpr int quickRounds = 10;
constexpr auto quickStep = 100ms;
constexpr auto steadyStep = 250ms;
constexpr double steadyPingInterval = 0.5;
// Timer steps summed in floating point land a hair either side of the limit; a reading on the
// limit counts as answering.
constexpr double reading = 1e-9;
// A check that runs this much later than it was due found this Mac's own main thread busy: what
// the host sent meanwhile may still wait unread, so that check judges nothing.
constexpr double ownStall = 0.5;

// Each bundle identifier of a comma-separated option value, empty parts left out.
std::vector<std::string> bundleList(const std::string& value) {
    std::vector<std::string> list;
    std::size_t start = 0;
    while (start <= value.size()) {
        const auto end = std::min(value.find(',', start), value.size());
        if (end > start) list.push_back(value.substr(start, end - start));
        start = end + 1;
    }
    return list;
}

}  // namespace

std::string ViewerController::dockName(const std::string& bundleID, const std::vector<DesktopEntry>& entries) {
    const auto local = std::find_if(entries.begin(), entries.end(), [&](const DesktopEntry& entry) {
        return entry.id == bundleID && !entry.name.empty();
    });
    if (local != entries.end()) {
        std::string name = local->name;
        for (auto at = name.find(".app"); at != std::string::npos; at = name.find(".app")) name.erase(at, 4);
        return name;
    }
    const auto dot = bundleID.rfind('.');
    if (dot == std::string::npos || dot + 1 == bundleID.size()) return bundleID;
    return bundleID.substr(dot + 1);
}

void ViewerController::applyDockOptions(const std::string& host) {
    for (const std::string option : {"--dock-add", "--dock-remove"}) {
        const auto found = std::find(options_.arguments.begin(), options_.arguments.end(), option);
        // Each option acts once per run, on the first host that becomes ready.
        if (found == options_.arguments.end() || std::next(found) == options_.arguments.end()) continue;
        if (!dockFlagsDone_.insert(option).second) continue;
        const bool add = option == "--dock-add";
        const auto entries = add ? DesktopEntries::scan(DesktopEntries::folders()) : std::vector<DesktopEntry>{};
        for (const auto& bundleID : bundleList(*std::next(found))) {
            viewerLog(option + " " + bundleID + " on " + host);
            if (add) {
                addToDock(bundleID, dockName(bundleID, entries), host);
            } else {
                removeFromDock(bundleID, host);
            }
        }
    }
}

void ViewerController::ready(const std::shared_ptr<HostLink>& link) {
    if (const auto model = options_.model()) link->connection->send(Signal::ViewerInfo{*model});
    syncAudio(link);
    // A new connection asks for the host's sound again at once when it is on: the host's state
    // may well be the one stored before, which would ask nothing when it comes.
    askForSound(*link);
    link->lastHeard = options_.clock.now();
    link->connection->watchedForSilence();
    const auto run = nextPingRun_++;
    link->pings = run;
    ping(link, run, 0, 0, options_.clock.now());
    if (link->pings != run) return;
    prepareRestore(link);
    // The window list is asked for at once only when something waits for it; otherwise the
    // picker's refresh asks.
    const bool dockWaits = std::any_of(pendingApps_.begin(), pendingApps_.end(),
                                       [&](const PendingApp& entry) { return entry.host == link->id; });
    if (openOnConnect_ || pendingRestore_.contains(link->id) || dockWaits) {
        link->connection->send(Signal::ListWindows{});
    }
    recolourDockApps(link->id);
    if (launchOnConnect_) {
        const auto request = *std::exchange(launchOnConnect_, std::nullopt);
        launchSeconds_ = request.seconds;
        launch(request.bundleID, link->id);
    }
    applyDockOptions(link->id);
}

void ViewerController::ping(std::weak_ptr<HostLink> weak, std::uint64_t run, int round, double lastPing, double due) {
    const auto link = weak.lock();
    if (!link || link->pings != run) return;
    const double now = options_.clock.now();
    if (round < quickRounds || now - lastPing >= steadyPingInterval - reading) {
        link->connection->send(Signal::ClockPing{options_.clock.wall()});
        lastPing = now;
    }
    const bool late = now - due > ownStall;
    // A host silent for the dead-peer bound is gone, whatever TCP still thinks: the link ends,
    // its windows wait for the next one, and reconnecting starts.
    if (!late && now - link->lastHeard > std::chrono::duration<double>(SignalConnection::deadPeerLimit).count()) {
        link->connection->close("silent for " + std::to_string(SignalConnection::deadPeerLimit.count()) + " s");
        return;
    }
    const bool responding = now - link->lastHeard <= ViewerController::silenceLimit + reading;
    if (!late && responding != link->responding) {
        link->responding = responding;
        viewerLog(link->id + (responding ? " answers again" : " hasn't answered for 1.5 s"));
        // The picker shows the host as its windows do.
        followPresence();
        emit macsChanged();
        for (const auto& [id, session] : link->sessions) {
            if (!session->hasWindow()) continue;
            if (responding) {
                session->live();
            } else {
                session->lost();
            }
        }
    }
    // Sending may have closed the link; its ping task ends with it.
    if (link->pings != run) return;
    std::weak_ptr<ViewerController> self = weak_from_this();
    const auto step = round < quickRounds ? quickStep : steadyStep;
    const double next = now + std::chrono::duration<double>(step).count();
    options_.clock.after(step, [self, weak, run, round, lastPing, next] {
        if (auto controller = self.lock()) controller->ping(weak, run, round + 1, lastPing, next);
    });
}

}  // namespace duvo
