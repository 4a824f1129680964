// The launcher copies of remote applications: adding and removing them one at a time, keeping
// in step with the launcher, running a copy while its application has windows open here, and
// the copies' clicks and quits. A click brings the application's windows open here to the
// front, or opens its windows in the host's list once a list asked for after the click arrives.

#include "App/Viewer/ViewerController.h"
#include "App/Viewer/ViewerLog.h"

#include "DuvoPlatform/Support/EventLog.h"

#include <QTimer>

#include <algorithm>
#include <cstdio>

namespace duvo {
namespace {

// A click counts this long: a window list that comes later no longer answers it.
constexpr double pendingLimit = 15.0;

}  // namespace

// Replaces both lists together and signals once; equal values signal nothing, so callers may hand
// over a fresh reading without checking it first.
void ViewerController::setDockApps(std::vector<AppDock::Helper> apps, std::set<std::string> pinned) {
    if (apps == dockApps_ && pinned == dockPinned_) return;
    dockApps_ = std::move(apps);
    dockPinned_ = std::move(pinned);
    emit dockAppsChanged();
}

// Queues work on the launcher. Only an idle queue is started here, since a running one picks up
// the new entry by itself.
void ViewerController::dockChange(std::function<void()> work) {
    dockQueue_.push_back(std::move(work));
    if (!dockChanging_) nextDockChange();
}

// Runs the queue one entry at a time: each turn takes the front entry, runs it and calls this
// again until the queue is empty. dockChanging_ stays true throughout, so work that queues more
// work adds to the end and does not start a second chain.
void ViewerController::nextDockChange() {
    if (dockQueue_.empty()) {
        dockChanging_ = false;
        return;
    }
    dockChanging_ = true;
    // Each change runs on a turn of the event loop of its own, after the one before it.
    std::weak_ptr<ViewerController> weak = weak_from_this();
    QTimer::singleShot(0, this, [weak] {
        auto self = weak.lock();
        if (!self || self->dockQueue_.empty()) return;
        auto work = std::move(self->dockQueue_.front());
        // Removed before it runs, so that anything work adds to the queue cannot disturb its own
        // entry.
        self->dockQueue_.pop_front();
        work();
        self->nextDockChange();
    });
}

// The copy is made when its turn comes, with the accent the host has by then. On failure the
// person sees the reason and the lists stay as they were; on success they are read anew from the
// launcher.
void ViewerController::addToDock(const std::string& app, const std::string& name, const std::string& host) {
    std::weak_ptr<ViewerController> weak = weak_from_this();
    dockChange([weak, app, name, host] {
        auto self = weak.lock();
        if (!self) return;
        auto made = AppDock::add(app, name, host, self->accent(host));
        if (const auto* problem = std::get_if<std::string>(&made)) {
            viewerLog("dock: " + name + " on " + host + " couldn’t be added: " + *problem);
            self->setProblem(name + " couldn’t be added to the Dock: " + *problem);
            return;
        }
        self->setDockApps(AppDock::all(), AppDock::pinnedIDs());
        const auto held = self->link(host);
        // syncHelpers starts a copy only when its application's first window appears. If windows
        // were already open before the copy existed, that moment has passed, so the new copy is
        // started here.
        if (held && std::any_of(held->sessions.begin(), held->sessions.end(),
                                [&](const auto& entry) { return entry.second->window.bundleID == app; })) {
            AppDock::arrive(std::get<AppDock::Helper>(made));
        }
    });
}

// Looks the copy up when its turn comes, so an addition queued earlier is already in dockApps_,
// and a second removal of the same copy finds nothing and ends.
void ViewerController::removeFromDock(const std::string& app, const std::string& host) {
    std::weak_ptr<ViewerController> weak = weak_from_this();
    dockChange([weak, app, host] {
        auto self = weak.lock();
        if (!self) return;
        const auto& apps = self->dockApps_;
        const auto copy = std::find_if(apps.begin(), apps.end(), [&](const AppDock::Helper& helper) {
            return helper.host == host && helper.app == app;
        });
        if (copy == apps.end()) return;
        AppDock::remove(*copy);
        self->setDockApps(AppDock::all(), AppDock::pinnedIDs());
    });
}

// Gathers the host's copies and queues a change only if at least one has another accent. A host
// without copies returns early too, as all_of is true for an empty list.
void ViewerController::recolourDockApps(const std::string& host) {
    std::vector<AppDock::Helper> helpers;
    for (const auto& helper : dockApps_) {
        if (helper.host == host) helpers.push_back(helper);
    }
    const auto colour = accent(host);
    if (std::all_of(helpers.begin(), helpers.end(),
                    [&](const AppDock::Helper& helper) { return helper.accent == std::string(colour.systemName); })) {
        return;
    }
    std::weak_ptr<ViewerController> weak = weak_from_this();
    dockChange([weak, helpers, colour] {
        auto self = weak.lock();
        if (!self) return;
        AppDock::recolour(helpers, colour);
        self->setDockApps(AppDock::all(), self->dockPinned_);
    });
}

// Takes the colour from the authenticated link first, then from the paired record. A host known by
// neither gets one derived from its name.
MacAccent::Colour ViewerController::accent(const std::string& host) const {
    if (const auto held = link(host); held && held->authenticated) return held->accent;
    for (const auto& paired : hosts_) {
        if (paired.name == host) return MacAccent::colour(paired.accent, paired.certificate);
    }
    return MacAccent::colour(std::nullopt, host);
}

// Forgets copies that are no longer pinned, then rebuilds both lists from the launcher. A copy
// that is unpinned but still running stays listed: with A pinned, B only running and C neither,
// the list holds A and B and the pinned set holds A.
void ViewerController::refreshDock() {
    const auto pinned = AppDock::pinnedIDs();
    for (const auto& helper : dockApps_) {
        if (!pinned.contains(helper.helperID)) AppDock::forget(helper);
    }
    std::vector<AppDock::Helper> list;
    std::set<std::string> pinnedNow;
    for (const auto& helper : AppDock::all()) {
        const bool standing = pinned.contains(helper.helperID);
        if (standing) pinnedNow.insert(helper.helperID);
        if (standing || AppDock::running(helper)) list.push_back(helper);
    }
    setDockApps(std::move(list), std::move(pinnedNow));
}

// Compares the applications with open windows now against those at the last call, and starts or
// stops copies only where that changed. Going from {A, B} to {B, C} leaves A, starts C and does
// not touch B. A host seen for the first time compares against an empty set.
void ViewerController::syncHelpers(const HostLink& link) {
    std::set<std::string> now;
    for (const auto& [id, session] : link.sessions) now.insert(session->window.bundleID);
    const auto before = std::exchange(helperApps_[link.id], now);
    for (const auto& helper : dockApps_) {
        if (helper.host != link.id) continue;
        const bool open = now.contains(helper.app);
        const bool was = before.contains(helper.app);
        if (open && !was) AppDock::arrive(helper);
        if (!open && was) AppDock::leave(helper);
    }
}

// Closes the application's windows here after its copy was quit. The sessions are gathered first,
// so no close happens while held->sessions is being walked.
void ViewerController::copyQuit(const AppDock::Helper& copy) {
    const auto held = link(copy.host);
    if (!held) return;
    std::vector<std::shared_ptr<LinkSession>> sessions;
    for (const auto& [id, session] : held->sessions) {
        if (session->window.bundleID == copy.app) sessions.push_back(session);
    }
    viewerLog("dock: " + copy.app + " on " + copy.host + " was quit here; closing its " + std::to_string(sessions.size()) +
              " windows");
    for (const auto& session : sessions) session->close();
}

// Windows already open here win over everything else. Otherwise the request waits in pendingApps_
// for the host's window list, unless fresh says that list has just arrived; a list from before the
// click is not used.
void ViewerController::openApp(const std::string& app, const std::string& host, bool fresh) {
    const auto held = link(host);
    if (held) {
        std::vector<std::shared_ptr<LinkSession>> open;
        for (const auto& [id, session] : held->sessions) {
            if (session->window.bundleID == app) open.push_back(session);
        }
        if (!open.empty()) {
            viewerLog("dock: " + app + " on " + host + ": " + std::to_string(open.size()) +
                      (open.size() == 1 ? " window" : " windows") + " to the front");
            for (const auto& session : open) {
                // A session without a window yet is passed over, but it still counts as open, so a
                // second click does not open the same windows again.
                if (session->hasWindow()) session->front();
            }
            return;
        }
    }

    const double now = options_.clock.now();
    std::erase_if(pendingApps_, [&](const PendingApp& entry) { return now - entry.since > pendingLimit; });
    const bool ready = held && held->authenticated;
    if (fresh && ready) {
        if (const auto list = windowLists_.find(host); list != windowLists_.end()) {
            std::vector<std::uint32_t> listed;
            for (const auto& window : list->second) {
                if (window.bundleID == app) listed.push_back(window.id);
            }
            // The list is newer than the click and shows no window of this application, so it is
            // launched.
            if (listed.empty()) {
                launch(app, host);
            } else {
                open(listed, host);
            }
            return;
        }
    }

    // A repeated click adds no second entry and does not renew the time of the first, so the 15
    // seconds run from the first click.
    const bool waiting = std::any_of(pendingApps_.begin(), pendingApps_.end(), [&](const PendingApp& entry) {
        return entry.host == host && entry.app == app;
    });
    if (!waiting) {
        pendingApps_.push_back({host, app, now});
        viewerLog("dock: " + app + " waits for " + host + "’s window list");
    }
    // Only an authenticated host can be asked now. For the others the entry stays until a list
    // comes or its time runs out.
    if (ready) held->connection->send(Signal::ListWindows{});
}

void ViewerController::runPendingApps(const std::string& host) {
    const double now = options_.clock.now();
    std::erase_if(pendingApps_, [&](const PendingApp& entry) { return now - entry.since > pendingLimit; });
    std::vector<PendingApp> due;
    // Due entries are moved out before any is run, because openApp itself erases from pendingApps_
    // and may add to it.
    std::erase_if(pendingApps_, [&](const PendingApp& entry) {
        if (entry.host != host) return false;
        due.push_back(entry);
        return true;
    });
    for (const auto& entry : due) {
        char seconds[32];
        std::snprintf(seconds, sizeof seconds, "%.2f", now - entry.since);
        viewerLog("dock: " + entry.app + " goes ahead " + seconds + " s after the request");
        openApp(entry.app, host, true);
    }
}

}  // namespace duvo
