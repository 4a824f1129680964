/*
 * Runs the timers and watches that keep remote viewers in step with the windows being shown,
 * working throughout from the session list that options_.sessions() returns. A new window of a
 * watched process goes through follow, which picks the viewers, and look, which retries until the
 * window is listed. Title changes are gathered and reported in batches. A separate repeating check
 * finds windows whose listed size differs from their own and stages them one by one. Callbacks
 * hold only weak pointers, so a pending timer neither keeps the object alive nor touches it once
 * it is gone.
 */
#include "App/Host/HostWatches.h"
#include "App/Host/HostLog.h"

#include "App/Host/HostApps.h"
#include "DuvoKit/Windows/NewWindows.h"
#include "DuvoKit/Windows/OffStageWatch.h"
#include "DuvoPlatform/Support/EventLog.h"
#include "DuvoPlatform/Windows/ShareableContent.h"

#include <algorithm>
#include <cmath>
#include <set>
#include <utility>

namespace duvo {
namespace {

// Rounds to the nearest millisecond instead of cutting off: 0.0006 s gives 1 ms, not 0.
std::chrono::milliseconds millisecondsOf(double seconds) {
    return std::chrono::milliseconds(std::llround(seconds * 1000));
}

// False for a missing size as well, so callers may dereference the size once this has passed.
bool finite(const std::optional<HostWatches::Size>& size) {
    return size && std::isfinite(size->first) && std::isfinite(size->second);
}

// The cast to unsigned char matters: tolower is undefined for negative char values.
std::string shortID(const Uuid& id) {
    auto text = id.text().substr(0, 8);
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return text;
}

// The application of a process by its program, as the window listing names it.
std::optional<std::string> entryName(std::int32_t pid) {
    const auto entries = HostApps::entries();
    if (const auto* entry = DesktopEntries::owner(*entries, pid, {}, {})) return entry->name;
    return std::nullopt;
}

}  // namespace

// Made anew with each loop in watchStage, so nothing carries over from a loop that has ended.
struct HostWatches::OffStage {
    OffStageWatch watch;
};

// Fills in the defaults for functions that are later called without a check. sessions,
// shareableWindows and send get none, so the caller must supply them; the other optional ones,
// such as bounds, stage and release, are tested before each use. The object has to live in a
// shared_ptr because weak_from_this is used throughout.
std::shared_ptr<HostWatches> HostWatches::make(Options options) {
    if (!options.appName) options.appName = entryName;
    if (!options.makeWatch) options.makeWatch = HostWindowWatch::make;
    if (!options.makeTitleWatch) options.makeTitleWatch = WindowTitleWatch::make;
    if (!options.stagingOn) options.stagingOn = [] { return false; };
    // Stage Manager does not exist on Linux: the watch sleeps until the last session ends.
    if (!options.stageManager) options.stageManager = [] { return false; };
    if (!options.onScreen) {
        options.onScreen = [](std::uint32_t window) {
            const auto content = ShareableContent::get(true);
            return content && std::any_of(content->windows.begin(), content->windows.end(),
                                          [&](const ShareableWindow& w) { return w.id == window; });
        };
    }
    return std::shared_ptr<HostWatches>(new HostWatches(std::move(options)));
}

HostWatches::HostWatches(Options options) : options_(std::move(options)) {}

// Compares the exact text, so a reworded reason would silently lose its delay and release at once.
double HostWatches::releaseDelay(const std::string& reason) {
    return reason == "the viewer disconnected" ? disconnectedRelease : 0;
}

// New windows ------------------------------------------------------------------------------

void HostWatches::syncWindowWatches() {
    // Sets, so two sessions on one window or process ask for one watch. A session without a pid
    // still has its titles watched, but no new windows are followed for it.
    std::set<std::int32_t> wanted;
    std::set<std::uint32_t> shown;
    for (const auto& session : options_.sessions()) {
        if (session.pid) wanted.insert(*session.pid);
        shown.insert(session.window);
    }
    if (shown.empty()) {
        titleWatch_.reset();
    } else {
        if (!titleWatch_) {
            // A watch that cannot be made is tried again at the next call.
            titleWatch_ = options_.makeTitleWatch();
            // This object owns the watch, so a strong pointer in its callback would form a cycle
            // that is never freed.
            std::weak_ptr<HostWatches> weak = weak_from_this();
            if (titleWatch_) {
                titleWatch_->onTitle = [weak](std::uint32_t window, const std::string&) {
                    if (auto self = weak.lock()) self->titleChanged(window);
                };
            }
        }
        if (titleWatch_) titleWatch_->watch(shown);
    }
    // Drops only the watches whose process has no session left; the others stay in place with
    // their callbacks.
    std::erase_if(windowWatches_, [&](const auto& entry) { return !wanted.contains(entry.first); });
    for (const auto pid : wanted) {
        if (windowWatches_.contains(pid)) continue;
        // A watch that cannot be made is tried again at the next call.
        auto watch = options_.makeWatch(pid);
        if (!watch) continue;
        std::weak_ptr<HostWatches> weak = weak_from_this();
        watch->onWindow = [weak, pid](std::uint32_t window) {
            if (auto self = weak.lock()) self->follow(window, pid);
        };
        windowWatches_[pid] = std::move(watch);
    }
}

// Decides per viewer, not per session: one qualifies if any of its sessions acted in this process
// recently enough and none already shows the window. A viewer with one session used in the process
// and another showing this very window is left out.
void HostWatches::follow(std::uint32_t window, std::int32_t pid) {
    const double start = options_.clock.now();
    std::vector<std::pair<PeerID, std::string>> targets;
    std::map<PeerID, bool> used;
    std::map<PeerID, bool> shows;
    std::vector<PeerID> order;
    std::map<PeerID, std::string> names;
    for (const auto& session : options_.sessions()) {
        // Has to come before used[...] below, which inserts the key. It keeps the viewers in
        // session order, each once.
        if (!used.contains(session.peer)) order.push_back(session.peer);
        names[session.peer] = session.viewer.value_or("a Mac");
        used[session.peer] = used[session.peer] ||
                             (session.pid == pid && NewWindows::follows(session.lastAction, start));
        shows[session.peer] = shows[session.peer] || session.window == window;
    }
    for (const auto peer : order) {
        if (used[peer] && !shows[peer]) targets.emplace_back(peer, names[peer]);
    }
    auto name = options_.appName(pid).value_or("an app");
    if (targets.empty()) {
        hostLog("new window of " + name + ": not sent, no viewer did anything in it within 10 s");
        return;
    }
    look(window, std::move(name), std::move(targets), start, 1);
}

// The targets and start time are fixed by follow and passed along, so a late listing still reaches
// the viewers chosen at the outset, and the logged delay covers all the looks. The first look
// happens at once, so followLooks looks span followLooks - 1 intervals.
void HostWatches::look(std::uint32_t window, std::string name, std::vector<std::pair<PeerID, std::string>> targets,
                       double start, int look) {
    const auto list = options_.shareableWindows();
    const auto found = std::find_if(list.begin(), list.end(), [&](const WindowInfo& w) { return w.id == window; });
    if (found != list.end()) {
        std::string to;
        for (const auto& [peer, viewer] : targets) {
            options_.send(peer, Signal::NewWindow{*found});
            to += (to.empty() ? "" : ", ") + viewer;
        }
        const auto milliseconds = static_cast<long long>((options_.clock.now() - start) * 1000);
        hostLog("new window of " + name + " \u201c" + found->title + "\u201d: sent to " + to + " after " +
                std::to_string(milliseconds) + " ms");
        return;
    }
    if (look >= followLooks) {
        hostLog("new window of " + name + " (" + std::to_string(window) + "): not listed within 2 s, not sent");
        return;
    }
    std::weak_ptr<HostWatches> weak = weak_from_this();
    options_.clock.after(millisecondsOf(followInterval), [weak, window, name = std::move(name),
                                                          targets = std::move(targets), start, look]() mutable {
        if (auto self = weak.lock()) self->look(window, std::move(name), std::move(targets), start, look + 1);
    });
}

std::set<std::uint32_t> HostWatches::titlesWatched() const {
    return titleWatch_ ? titleWatch_->watched() : std::set<std::uint32_t>{};
}

void HostWatches::titleChanged(std::uint32_t window) {
    // Read before the insert: a non-empty set means a timer is already pending. Windows 7, 9 and 7
    // again within one wait give a single report of {7, 9}, timed from the first change.
    const bool due = !retitled_.empty();
    retitled_.insert(window);
    if (due) return;
    std::weak_ptr<HostWatches> weak = weak_from_this();
    options_.clock.after(millisecondsOf(titleSettle), [weak] {
        auto self = weak.lock();
        if (!self) return;
        // Emptied before the callback runs, so a title that changes during it starts a new timer.
        const auto windows = std::exchange(self->retitled_, {});
        if (self->options_.retitled) self->options_.retitled(windows);
    });
}

// The stage watch ----------------------------------------------------------------------------

void HostWatches::watchStage() {
    // Zero means no loop is running. Each loop gets its own number, by which callbacks left from
    // an earlier one recognise that they are stale and stop.
    if (stageWatch_) return;
    stageWatch_ = nextLoop_++;
    offStage_ = std::make_shared<OffStage>();
    std::weak_ptr<HostWatches> weak = weak_from_this();
    const auto loop = stageWatch_;
    options_.clock.after(millisecondsOf(stageInterval), [weak, loop] {
        if (auto self = weak.lock()) self->checkStage(loop);
    });
}

void HostWatches::checkStage(std::uint64_t loop) {
    if (stageWatch_ != loop) return;
    const auto sessions = options_.sessions();
    if (sessions.empty()) {
        stageWatch_ = 0;  // the next opening starts a new loop
        return;
    }
    std::weak_ptr<HostWatches> weak = weak_from_this();
    // Arms the next check only when this one is finished, stagings included. repair and stage must
    // therefore call back, or the loop stands still.
    const auto next = [weak, loop] {
        auto self = weak.lock();
        if (!self || self->stageWatch_ != loop) return;
        self->options_.clock.after(millisecondsOf(stageInterval), [weak, loop] {
            if (auto held = weak.lock()) held->checkStage(loop);
        });
    };
    if (!options_.stagingOn() || !options_.stageManager()) {
        next();
        return;
    }
    if (options_.returnPointer) options_.returnPointer();
    // Holds its own copy of the sessions, since repair may call it after checkStage has returned.
    const auto checked = [weak, loop, sessions, next] {
        auto self = weak.lock();
        if (!self || self->stageWatch_ != loop) return;
        std::set<std::uint32_t> offStage;
        for (const auto& session : sessions) {
            const auto window = session.window;
            if (self->options_.isStaged && self->options_.isStaged(window)) continue;
            const auto own = self->options_.bounds ? self->options_.bounds(window) : std::nullopt;
            if (!finite(own)) continue;
            const auto frame = self->options_.listedFrame ? self->options_.listedFrame(window) : std::nullopt;
            if (!frame) continue;
            if (own->first <= 0 || own->second <= 0) continue;
            // Up to 2 units of difference is tolerated: 800 by 600 listed as 801 by 600 counts as
            // on stage, listed as 200 by 150 as off it.
            if (std::abs(frame->first - own->first) > 2.0 || std::abs(frame->second - own->second) > 2.0) {
                offStage.insert(window);
            }
        }
        // Called even with an empty set, so the watch also learns of the windows that are back.
        const auto now = self->offStage_->watch.check(offStage);
        self->restage(std::vector<std::uint32_t>(now.begin(), now.end()), sessions, next);
    };
    if (options_.repair) {
        options_.repair(checked);
    } else {
        checked();
    }
}

// Stages the windows one after another, each once the one before has finished, then `done`.
void HostWatches::restage(std::vector<std::uint32_t> numbers, std::vector<WatchedSession> sessions,
                          std::function<void()> done) {
    // Windows that can't be staged are skipped within the loop; a staging leaves it and resumes
    // from the callback with the rest. With 5, 8 and 9, where 5 is off screen, 8 is staged and the
    // callback carries on with 9.
    while (!numbers.empty()) {
        const auto window = numbers.front();
        numbers.erase(numbers.begin());
        const auto session = std::find_if(sessions.begin(), sessions.end(),
                                          [&](const WatchedSession& s) { return s.window == window; });
        if (session == sessions.end()) continue;
        // Read afresh, because earlier stagings may have taken time in which the window changed or
        // went away.
        const auto own = options_.bounds ? options_.bounds(window) : std::nullopt;
        if (!finite(own) || !options_.onScreen(window)) continue;
        hostLog("session " + shortID(session->id) + ": " + session->app + " left the stage here; staging it");
        if (!options_.stage) continue;
        std::weak_ptr<HostWatches> weak = weak_from_this();
        options_.stage(window, *own, session->id, [weak, numbers, sessions, done]() mutable {
            if (auto self = weak.lock()) self->restage(std::move(numbers), std::move(sessions), std::move(done));
        });
        return;
    }
    // Reached for an empty list too, which is what keeps the loop going when nothing is off stage.
    done();
}

// Expects the ended session to be gone from the list already; while it is still there, its own
// entry matches and nothing is released.
void HostWatches::stopped(std::uint32_t window, const std::string& reason, const Uuid& session) {
    const auto sessions = options_.sessions();
    if (std::any_of(sessions.begin(), sessions.end(), [&](const WatchedSession& s) { return s.window == window; })) {
        return;  // the staging stays for the session that still shows it
    }
    if (options_.release) options_.release(window, releaseDelay(reason), session);
}

}  // namespace duvo
