// Clicks on Dock copies: the application's windows open here come to the front, or its windows
// in the host's list open once a list asked for after the click arrives.

#include "App/Viewer/ViewerController.h"

#include "DuvoPlatform/Support/EventLog.h"

#include <algorithm>
#include <cstdio>

namespace duvo {
namespace {

void log(const std::string& message) { EventLog::write("viewer", message); }

// A click counts this long: a window list that comes later no longer answers it.
constexpr double pendingLimit = 15.0;

}  // namespace

void ViewerController::openApp(const std::string& app, const std::string& host, bool fresh) {
    const auto held = link(host);
    if (held) {
        std::vector<std::shared_ptr<LinkSession>> open;
        for (const auto& [id, session] : held->sessions) {
            if (session->window.bundleID == app) open.push_back(session);
        }
        if (!open.empty()) {
            log("dock: " + app + " on " + host + ": " + std::to_string(open.size()) +
                (open.size() == 1 ? " window" : " windows") + " to the front");
            for (const auto& session : open) {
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
            if (listed.empty()) {
                launch(app, host);
            } else {
                open(listed, host);
            }
            return;
        }
    }

    const bool waiting = std::any_of(pendingApps_.begin(), pendingApps_.end(), [&](const PendingApp& entry) {
        return entry.host == host && entry.app == app;
    });
    if (!waiting) {
        pendingApps_.push_back({host, app, now});
        log("dock: " + app + " waits for " + host + "’s window list");
    }
    if (ready) held->connection->send(Signal::ListWindows{});
}

void ViewerController::runPendingApps(const std::string& host) {
    const double now = options_.clock.now();
    std::erase_if(pendingApps_, [&](const PendingApp& entry) { return now - entry.since > pendingLimit; });
    std::vector<PendingApp> due;
    std::erase_if(pendingApps_, [&](const PendingApp& entry) {
        if (entry.host != host) return false;
        due.push_back(entry);
        return true;
    });
    for (const auto& entry : due) {
        char seconds[32];
        std::snprintf(seconds, sizeof seconds, "%.2f", now - entry.since);
        log("dock: " + entry.app + " goes ahead " + seconds + " s after the request");
        openApp(entry.app, host, true);
    }
}

}  // namespace duvo
