// What each connected host offers and reports, kept for the picker: its windows, applications,
// state, round trip and the windows open here; and the picker's requests to a host: open these
// windows, launch an application, unlock its screen, recolour or forget the Mac.

#include "App/Host/HostApps.h"
#include "App/Viewer/ViewerLog.h"
#include "App/Viewer/AppIcons.h"
#include "App/Viewer/ViewerController.h"

#include "DuvoPlatform/Support/EventLog.h"
#include "DuvoPlatform/Updates/Updates.h"

#include <QUrl>

#include <algorithm>
#include <cmath>

namespace duvo {
namespace {

using namespace std::chrono_literals;

// Time between two polling rounds while something watches the lists; without a watcher no round is
// scheduled.
constexpr auto listPoll = 3s;
// The host waits this long for a launched application's window, and its answer takes a moment
// to cross; after both an answer that has not come is not waited for any longer.
constexpr double launchWait = HostApps::launchLimit + 2;

std::string describe(const HostState& state) {
    return std::string("Screen Recording ") + (state.screenRecording ? "granted" : "missing") + ", Accessibility " +
           (state.accessibility ? "granted" : "missing") + ", Stage Manager " + (state.stageManager ? "on" : "off") +
           ", screen " + (state.locked ? "locked" : "unlocked");
}

// The application's short name: the last non-empty part of its bundle id, else the whole id.
std::string shortName(const std::string& bundleID) {
    std::string last;
    std::size_t start = 0;
    // The bound includes the size itself because a trailing dot leaves start exactly there, where
    // substr still gives an empty part. "org.example.Notes." yields org, example, Notes and an
    // empty part, so the result is Notes; "..." has no non-empty part and comes back whole.
    while (start <= bundleID.size()) {
        const auto dot = bundleID.find('.', start);
        const auto part = bundleID.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
        if (!part.empty()) last = part;
        if (dot == std::string::npos) break;
        start = dot + 1;
    }
    return last.empty() ? bundleID : last;
}

// A host's ".local" name as the unlock address: one label of letters, digits and hyphens.
bool localLabel(const std::string& name) {
    constexpr std::string_view suffix = ".local";
    // A bare ".local" is refused here too, so the label below has at least one character and
    // front() and back() are valid.
    if (name.size() <= suffix.size() || !name.ends_with(suffix)) return false;
    const auto label = std::string_view(name).substr(0, name.size() - suffix.size());
    // 63 is the longest label DNS allows. "-mini.local" and "mini-.local" both fail here.
    if (label.size() > 63 || label.front() == '-' || label.back() == '-') return false;
    // Plain ASCII ranges, so the locale plays no part and bytes of accented letters fail. A dot
    // fails as well: "a.b.local" leaves the label "a.b", which is not one label.
    return std::all_of(label.begin(), label.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
    });
}

}  // namespace

// Window-list poll --------------------------------------------------------------------------------

void ViewerController::watchWindows(bool watching) {
    // Counts watchers, so polling goes on until the last one leaves. The floor at zero keeps a
    // surplus stop from cancelling out a later start.
    watchers_ = std::max(0, watchers_ + (watching ? 1 : -1));
    if (watchers_ < 1) {
        // The timer already set is not cancelled; it finds no matching run when it fires and sets
        // no other.
        watchRun_.reset();
        return;
    }
    if (!watchRun_) {
        // A new number per run keeps an old timer from joining in. If run 4 stops and run 5 starts
        // within the 3 s, run 4's timer fires, sees 5 and ends, so one chain of timers remains.
        const auto run = nextWatchRun_++;
        watchRun_ = run;
        poll(run);
        return;
    }
    // With a run already going, a change in watchers gets a round at once and leaves the timer
    // chain as it is. This holds also when one watcher leaves and others stay.
    pollRound();
}

void ViewerController::poll(std::uint64_t run) {
    if (watchRun_ != run) return;
    pollRound();
    // The timer holds the controller weakly, so polling does not keep it alive.
    std::weak_ptr<ViewerController> weak = weak_from_this();
    options_.clock.after(listPoll, [weak, run] {
        if (auto self = weak.lock()) self->poll(run);
    });
}

void ViewerController::pollRound() {
    refreshDock();
    // Walks a copy, since a send may close its link and change links_ under the loop.
    for (const auto& [id, link] : std::map(links_)) {
        if (link->authenticated) link->connection->send(Signal::ListWindows{});
    }
}

// What hosts send ------------------------------------------------------------------------------------

bool ViewerController::usable(const std::vector<WindowInfo>& list, const HostLink& link) const {
    // A list over the limit is refused whole, not cut short, and before the set of ids is built.
    // Exactly largestWindowList windows still pass.
    if (list.size() > largestWindowList) {
        viewerLog(link.hostName + ": a list of " + std::to_string(list.size()) + " windows refused: more than " +
                  std::to_string(largestWindowList));
        return false;
    }
    std::set<std::uint32_t> ids;
    for (const auto& window : list) {
        // Windows are looked up by id alone when the picker opens them, so two entries with one id
        // would make the choice ambiguous.
        if (!ids.insert(window.id).second) {
            viewerLog(link.hostName + ": a window list naming window " + std::to_string(window.id) + " twice refused");
            return false;
        }
    }
    return true;
}

// Takes a window list in full or not at all: a refused one leaves the stored list, the latency and
// the waiting applications as they were.
void ViewerController::received(const std::vector<WindowInfo>& list, const std::shared_ptr<HostLink>& link) {
    if (!usable(list, *link)) return;
    // A host's first list is stored even when empty, which keeps "has no windows" apart from "has
    // not answered yet". A list equal to the stored one causes no update.
    if (const auto known = windowLists_.find(link->id); known == windowLists_.end() || known->second != list) {
        auto lists = windowLists_;
        lists[link->id] = list;
        setWindowLists(std::move(lists));
    }
    if (const auto roundTrip = link->clock->read().roundTrip()) {
        // Kept in thousandths of the clock's unit: a round trip of 0.012 is stored as 12.
        latencies_[link->id] = *roundTrip * 1000;
        emit latenciesChanged();
    }
    // Reached for an unchanged list too, so an application that began waiting after that list was
    // stored still gets its turn.
    runPendingApps(link->id);
}

void ViewerController::retitle(const std::vector<WindowInfo>& list, HostLink& link) {
    for (const auto& entry : link.sessions) {
        // Not a structured binding: clang 14 cannot capture one in the lambda below.
        const auto& session = entry.second;
        // Both id and bundle id must match, so a window of another application that has come to
        // use the same id does not lend its title to this session.
        const auto found = std::find_if(list.begin(), list.end(), [&](const WindowInfo& window) {
            return window.id == session->window.id && window.bundleID == session->window.bundleID;
        });
        if (found == list.end() || found->title == session->window.title) continue;
        viewerLog("window of " + found->app + " on " + link.hostName + " retitled “" + found->title + "”");
        session->retitle(found->title);
    }
}

void ViewerController::received(const HostState& state, const std::shared_ptr<HostLink>& link) {
    // A repeated state stops here, so the microphone, sound and session steps below run on a
    // change or on the first state from this host.
    if (const auto known = hostStates_.find(link->id); known != hostStates_.end() && known->second == state) return;
    auto states = hostStates_;
    states[link->id] = state;
    setHostStates(std::move(states));
    viewerLog(link->hostName + ": " + describe(state));
    syncMicrophone(*link);
    askForSound(*link);
    std::weak_ptr<ViewerController> weak = weak_from_this();
    // Using a window needs both flags: with control on but Accessibility missing, the windows are
    // view only.
    const bool viewOnly = !(state.control && state.accessibility);
    for (const auto& [id, session] : link->sessions) {
        if (session->hasWindow()) {
            // A host names itself for the unlock only where it serves VNC.
            std::function<void()> unlock;
            if (state.localName) {
                // Captures the host's id, not the link or this state, so unlock() reads whatever
                // state and address are current when it is called.
                unlock = [weak, host = link->id] {
                    if (auto self = weak.lock()) self->unlock(host);
                };
            }
            session->setLocked(state.locked, std::move(unlock));
        }
        // Applied to sessions without a window as well, unlike the lock above.
        if (session->setViewOnly(viewOnly)) {
            viewerLog("window “" + session->window.title + "”: " + (viewOnly ? "view only" : "can be used"));
        }
    }
}

void ViewerController::received(const std::vector<AppInfo>& apps, const std::shared_ptr<HostLink>& link) {
    std::vector<std::string> ids;
    ids.reserve(apps.size());
    for (const auto& app : apps) ids.push_back(app.bundleID);
    // Done before the comparison with the stored list, so icons still wanted are asked for even
    // when the applications are the same as last time.
    const auto wanted = viewer::AppIcons::wanted(ids, link->id);
    if (!wanted.empty()) {
        link->connection->send(Signal::IconsWanted{wanted});
        viewerLog(link->hostName + ": asked for " + std::to_string(wanted.size()) + " app icons this Mac doesn’t have");
    }
    if (const auto known = appLists_.find(link->id); known != appLists_.end() && known->second == apps) return;
    auto lists = appLists_;
    lists[link->id] = apps;
    setAppLists(std::move(lists));
    viewerLog(link->hostName + ": " + std::to_string(apps.size()) + " apps can be opened");
}

void ViewerController::received(const std::string& launched, const std::optional<WindowInfo>& window,
                                const std::shared_ptr<HostLink>& link, std::optional<double> seconds) {
    // The host opens a window here only for a launch this Mac asked for, and only one of that
    // application.
    const auto asked = launching_.find(link->id);
    // Covers late and repeated answers as well: once an answer is taken or launchOver() has given
    // up, the entry is gone and another answer for it opens nothing.
    if (asked == launching_.end() || !asked->second.contains(launched)) {
        viewerLog(link->hostName + ": launched " + launched + ", which this Mac did not ask for: ignored");
        return;
    }
    // Ends the wait whatever the answer holds, so the application can be launched again even after
    // a failure. The number in launchRequests_ stays for the timer, which then finds nothing left
    // to end.
    asked->second.erase(launched);
    emit launchingChanged();
    if (!window) {
        viewerLog(launched + " on " + link->id + ": no window came");
        setProblem(shortName(launched) + " opened no window on " + link->hostName + ".");
        return;
    }
    if (window->bundleID != launched) {
        viewerLog(launched + " on " + link->id + ": the host answered with a window of " + window->bundleID + ": ignored");
        return;
    }
    // A window that did come clears an earlier launch failure and leaves other problems standing.
    // The failure is known by the words used in setProblem above, so the two texts must change
    // together.
    if (problem_ && problem_->find("opened no window") != std::string::npos) setProblem(std::nullopt);
    viewerLog(launched + " on " + link->id + ": window “" + window->title + "” is ready, opening");
    open(*window, link, seconds);
}

void ViewerController::updateOpenWindows(HostLink& link, bool helpers) {
    // Rebuilt from the sessions each time, so the set cannot drift from them; two sessions on one
    // window count once.
    std::set<std::uint32_t> ids;
    for (const auto& [id, session] : link.sessions) ids.insert(session->window.id);
    if (const auto known = openWindows_.find(link.id); known == openWindows_.end() || known->second != ids) {
        auto open = openWindows_;
        open[link.id] = ids;
        setOpenWindows(std::move(open));
    }
    // Looks at this host alone; windows of other hosts may still be open.
    if (ids.empty()) Updates::shared()->idleChanged();
    if (helpers) syncHelpers(link);
    syncMicrophone(link);
}

// The picker's requests -----------------------------------------------------------------------------

void ViewerController::open(const std::vector<std::uint32_t>& windows, const std::string& host) {
    const auto held = link(host);
    if (!held || !held->authenticated || windows.empty()) return;
    for (const auto id : windows) {
        // An id already shown here gets no second session: its window comes to the front, or, if
        // the session has no window yet, nothing more happens.
        if (const auto session = shownIn(*held, id)) {
            viewerLog("picker: " + session->window.app + " “" + session->window.title + "” is open already, to the front");
            if (session->hasWindow()) session->front();
            continue;
        }
        // Looked up afresh for each id, because opening the previous window may have changed the
        // lists. An id the host no longer lists is skipped, and the rest still open.
        const auto list = windowLists_.find(host);
        if (list == windowLists_.end()) continue;
        const auto window = std::find_if(list->second.begin(), list->second.end(),
                                         [&](const WindowInfo& w) { return w.id == id; });
        if (window == list->second.end()) continue;
        // A copy, so the entry outlives any replacement of the stored list while the window is
        // being opened.
        const WindowInfo chosen = *window;
        viewerLog("picker: open " + chosen.app + " “" + chosen.title + "” on " + host);
        open(chosen, held);
    }
}

void ViewerController::launch(const std::string& bundleID, const std::string& host) {
    const auto held = link(host);
    if (!held || !held->authenticated) return;
    auto& asked = launching_[host];
    // One request at a time per application and host: asking again while the answer is awaited
    // sends nothing.
    if (asked.contains(bundleID)) return;
    asked.insert(bundleID);
    emit launchingChanged();
    // Tells this launch from a later one of the same application. If launch 7 is answered and
    // launch 8 follows before 7's timer fires, that timer finds 8 stored and leaves the new wait
    // alone.
    const auto request = nextLaunchRequest_++;
    launchRequests_[host + "|" + bundleID] = request;
    viewerLog("picker: launch " + bundleID + " on " + host);
    held->connection->send(Signal::Launch{bundleID});
    std::weak_ptr<ViewerController> weak = weak_from_this();
    // The wait is in seconds and the clock takes milliseconds: 12.5 would become 12500.
    options_.clock.after(std::chrono::milliseconds(static_cast<long long>(launchWait * 1000)),
                         [weak, host, bundleID, request] {
                             if (auto self = weak.lock()) self->launchOver(host, bundleID, request);
                         });
}

void ViewerController::launchOver(const std::string& host, const std::string& bundleID, std::uint64_t request) {
    const auto current = launchRequests_.find(host + "|" + bundleID);
    // A newer launch has taken over the entry; its own timer will end it.
    if (current == launchRequests_.end() || current->second != request) return;
    launchRequests_.erase(current);
    const auto asked = launching_.find(host);
    // Nothing to erase means the answer came in time, so the timer ends without a signal or a log
    // line.
    if (asked == launching_.end() || asked->second.erase(bundleID) == 0) return;
    emit launchingChanged();
    viewerLog(bundleID + " on " + host + ": no answer to the launch came; it may be asked for again");
}

void ViewerController::unlock(const std::string& host) {
    const auto state = hostStates_.find(host);
    if (state == hostStates_.end()) return;
    // A host names itself for the unlock only where it serves VNC.
    if (!state->second.localName) {
        viewerLog("unlock " + host + ": the host serves no VNC, nothing opened");
        return;
    }
    const auto& localName = *state->second.localName;
    // The name has to pass even when the link's address is the one opened below.
    if (!localLabel(localName)) {
        viewerLog("unlock " + host + ": the host's local name “" + localName + "” is not one, nothing opened");
        return;
    }
    // The address this Mac reached the host at; its local name only when no link says more.
    const auto held = link(host);
    const std::string address = held ? held->address.host : localName;
    // Built from parts rather than joined text, so the address can only fill the host and cannot
    // bring a port or path along. DecodedMode takes a percent sign as it stands; a host QUrl
    // rejects is caught by the check below.
    QUrl url;
    url.setScheme("vnc");
    url.setHost(QString::fromStdString(address), QUrl::DecodedMode);
    if (!url.isValid() || url.host().isEmpty()) {
        viewerLog("unlock " + host + ": no address to open");
        return;
    }
    const auto text = url.toString(QUrl::FullyEncoded).toStdString();
    viewerLog("unlock " + host + " over VNC: " + text);
    if (!options_.openURL(text)) {
        const auto name = held ? held->hostName : host;
        setProblem("Nothing here opens “vnc:” addresses, so " + name + " can't be unlocked from this computer.");
    }
}

void ViewerController::setColour(int accent, const std::string& host) {
    const auto held = link(host);
    const std::string name = held ? held->hostName : host;
    std::optional<std::string> certificate;
    // The live connection's certificate comes first, then the one stored on the link, which is
    // empty until known and then counts as none.
    if (held) certificate = held->connection->hostCertificate();
    if (held && !certificate && !held->certificate.empty()) certificate = held->certificate;
    auto list = hosts_;
    const auto entry = std::find_if(list.begin(), list.end(), [&](const TrustedHost& h) {
        // The name decides only without a certificate. With one that matches no record nothing is
        // recoloured, even if a record has the same name.
        return certificate ? h.certificate == *certificate : h.name == name;
    });
    if (entry == list.end()) return;
    entry->accent = accent;
    // Read before the list is moved away, which would leave entry unusable.
    const auto chosen = entry->certificate;
    // The link and the Dock take the new colour only once it is saved.
    if (!save(std::move(list))) return;
    if (held) held->accent = MacAccent::colour(accent, chosen);
    recolourDockApps(host);
}

void ViewerController::forget(const std::string& host) {
    const auto held = link(host);
    // authenticated() calls back here when that flag is set; by then the link counts as
    // authenticated, so the second call goes past this branch.
    if (held && !held->authenticated && held->mode == Mode::reconnect) {
        // A host tells who asks only once the link is authenticated, and refuses a Forget before
        // that: the pairing would stay on its end. The record stays until then, for the link to
        // authenticate with; a link that ends first takes it away.
        held->forgetOnceAuthenticated = true;
        setState(host, Mac::NotPaired{});
        viewerLog("forgetting " + held->hostName + " once the link to it is authenticated");
        return;
    }
    forgetRecord(host, held.get());
    if (held) {
        held->connection->send(Signal::Forget{});
        std::weak_ptr<HostLink> weakLink = held;
        // Gives the Forget time to leave before the connection closes. The timer holds the link
        // weakly, so one that ends sooner is not kept alive.
        options_.clock.after(300ms, [weakLink] {
            if (auto gone = weakLink.lock()) gone->connection->close("forgotten here");
        });
    }
}

// Removes the record on this side and tells the host nothing. held may be null, and the host is
// then known by name alone.
void ViewerController::forgetRecord(const std::string& host, const HostLink* held) {
    std::optional<std::string> certificate;
    std::string name = host;
    if (held) {
        certificate = held->connection->hostCertificate();
        if (!certificate && !held->certificate.empty()) certificate = held->certificate;
        name = held->hostName;
    } else if (const auto* known = mac(host)) {
        name = known->name;
    }
    auto list = hosts_;
    if (certificate) {
        // Removes every record with this certificate, whatever its name.
        std::erase_if(list, [&](const TrustedHost& h) { return h.certificate == *certificate; });
    } else {
        // Names are not unique: without a certificate only the first record of that name goes.
        const auto first = std::find_if(list.begin(), list.end(), [&](const TrustedHost& h) { return h.name == name; });
        if (first != list.end()) list.erase(first);
    }
    save(std::move(list));
    if (windowLists_.contains(host)) {
        auto lists = windowLists_;
        lists.erase(host);
        setWindowLists(std::move(lists));
    }
    setState(host, Mac::NotPaired{});
    viewerLog("forgot " + name);
}

}  // namespace duvo
