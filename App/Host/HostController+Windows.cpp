// The host controller's windows and applications: the shareable-window listing, the
// never-shared applications, bringing a window back, and the application list, launches and
// icons an authenticated viewer asks for.

#include "App/Host/HostController.h"
#include "App/Host/HostLog.h"
#include "App/Host/detail/IconQueue.h"
#include "App/Host/detail/SessionLine.h"

#include "DuvoKit/Protocol/Signal.h"
#include "DuvoPlatform/Support/EventLog.h"
#include "DuvoPlatform/Windows/AppIcons.h"
#include "DuvoPlatform/Windows/HostCatalog.h"
#include "DuvoPlatform/Windows/Screens.h"

#include <QSettings>
#include <QStringList>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <tuple>

namespace duvo {
namespace {

using namespace std::chrono_literals;

// A string list of application ids: storedNeverShare reads it and neverShare rewrites it whole.
constexpr const char* neverShareKey = "DuvoNeverShare";
// One text of comma-separated application ids. A missing key and an empty value differ: see
// listOnly.
constexpr const char* listOnlyKey = "DuvoListOnly";
constexpr const char* logCatalogKey = "DuvoLogCatalog";

// Thirty looks, 100 ms apart, make the 3 s that restore and bringOnStage write out in their log
// lines, so changing either number means changing those texts too.
constexpr int onScreenLooks = 30;
constexpr auto onScreenInterval = 100ms;
// The most icons one request may ask for; the rest of its list is dropped.
constexpr std::size_t iconsPerRequest = 400;

// Works byte by byte. The lambda takes unsigned char because std::tolower is undefined for
// negative values, which the bytes of non-ASCII text would be where char is signed.
std::string lowered(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return out;
}

// Read from the settings at each call, so a change made by neverShare counts from the next listing
// on. A missing key gives an empty list.
std::vector<std::string> storedNeverShare() {
    std::vector<std::string> list;
    for (const auto& id : QSettings().value(neverShareKey).toStringList()) list.push_back(id.toStdString());
    return list;
}

// The pair is the name to show, then the id that the never-shared and list-only settings are
// matched against. The desktop entry is tried first, then the class, then the instance; a window
// with none of them has no owner, and listedUnder then leaves it out.
std::optional<std::pair<std::string, std::string>> owning(const ShareableWindow& window,
                                                          const std::vector<DesktopEntry>& entries) {
    if (const auto* entry = DesktopEntries::owner(entries, window.pid, window.instance, window.wmClass)) {
        return std::pair(entry->name, entry->id);
    }
    // Without an entry the WM_CLASS stands for the application, as it does for the window manager.
    if (!window.wmClass.empty()) return std::pair(window.wmClass, window.wmClass);
    if (!window.instance.empty()) return std::pair(window.instance, window.instance);
    return std::nullopt;
}

// Whether the process runs one of Duvo's own programs: the application (as built and as
// installed), its watchdog or a Dock helper. Their windows (the picker, the welcome, the
// Sharing pane, the viewer's own remote windows) would let a viewer change what it may do here.
bool duvoProcess(std::int32_t pid) {
    // The error_code form keeps a link that can't be read, such as that of a process that has just
    // ended, from throwing in the middle of a listing.
    std::error_code error;
    auto program = std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", error).filename().string();
    if (error) return false;
    // A program file replaced while it runs (a new build) reads as "… (deleted)".
    constexpr std::string_view replaced = " (deleted)";
    // Cuts the 10 characters of the suffix: "abc (deleted)" has 13 and becomes "abc", which can
    // then match a plain program name.
    if (program.ends_with(replaced)) program.resize(program.size() - replaced.size());
    for (const auto* own : HostController::duvoPrograms) {
        if (program == own) return true;
    }
    return false;
}

// The owners found in one listing: a process's windows share one, so it is looked up once.
class Owners {
public:
    // Keeps a reference, not a copy: the entries must outlive this object. The callers that fetch
    // them from HostApps hold them in a local declared before it.
    explicit Owners(const std::vector<DesktopEntry>& entries) : entries_(entries) {}
    // The returned reference points into known_ and stays valid while later windows are looked up,
    // since inserting into a std::map moves no element. A window without an owner is remembered as
    // well, so the search through the entries isn't repeated for it.
    const std::optional<std::pair<std::string, std::string>>& of(const ShareableWindow& window) {
        // The key is made of what owning judges by, so two windows of one process with different
        // classes get separate answers.
        auto key = std::tuple(window.pid, window.instance, window.wmClass);
        auto found = known_.find(key);
        if (found == known_.end()) found = known_.emplace(std::move(key), owning(window, entries_)).first;
        return found->second;
    }
    bool duvo(const ShareableWindow& window) {
        // Without a process id there is no program to read. Such a window can still be held back
        // by the built-in ids, through the owner its class or instance gives.
        if (!window.pid) return false;
        auto found = duvo_.find(*window.pid);
        if (found == duvo_.end()) found = duvo_.emplace(*window.pid, duvoProcess(*window.pid)).first;
        return found->second;
    }

private:
    const std::vector<DesktopEntry>& entries_;
    std::map<std::tuple<std::optional<std::int32_t>, std::string, std::string>,
             std::optional<std::pair<std::string, std::string>>>
        known_;
    // By process id, since the answer depends on nothing else and finding it reads a link under
    // /proc.
    std::map<std::int32_t, bool> duvo_;
};

// With `own`, a window of an application a viewer works in: its own windows of every type
// count, dialogs kept off the taskbar among them.
std::optional<std::pair<std::string, std::string>> listedUnder(const ShareableWindow& window, Owners& owners,
                                                               const std::set<std::string>& never, bool own = false) {
    // A window on the normal layer passes in both modes, one on its own layer only with `own`.
    // Duvo's programs are ruled out here by process, before the owner is looked up, so the class
    // their windows carry makes no difference.
    if (!(window.normalLayer || (own && window.ownLayer)) || owners.duvo(window)) return std::nullopt;
    const auto& owner = owners.of(window);
    // The id decides, not the shown name: two applications with the same name can be treated
    // differently.
    if (!owner || never.contains(owner->second)) return std::nullopt;
    return owner;
}

// "catalog: " and, per place, the names of the applications of the off-screen windows there.
void logCatalog(const std::vector<const ShareableWindow*>& prelisted,
                const std::map<std::uint32_t, WindowInfo::Place>& places, Owners& owners) {
    // A sorted map, and sorted names within it, give the same line for the same windows whatever
    // order the listing had. Two windows of A and one of B with no known place read "catalog: ?:
    // A, A, B": a name appears once per window.
    std::map<std::string, std::vector<std::string>> groups;
    for (const auto* window : prelisted) {
        if (window->onScreen) continue;
        const auto place = places.find(window->id);
        const std::string group = place == places.end() ? "?" : std::string(label(place->second));
        const auto& owner = owners.of(*window);
        groups[group].push_back(owner ? owner->first : "?");
    }
    std::string line = "catalog: ";
    bool first = true;
    for (auto& [group, names] : groups) {
        std::sort(names.begin(), names.end());
        std::string joined;
        for (const auto& name : names) joined += (joined.empty() ? "" : ", ") + name;
        line += (first ? "" : "; ") + group + ": " + joined;
        first = false;
    }
    hostLog(line);
}

}  // namespace

// The listing ------------------------------------------------------------------------------

const std::set<std::string>& HostController::builtInNeverShared() {
    // Built on the first call and shared afterwards. Ids are compared as exact text, case
    // included, so an application known by both a desktop id and a WM_CLASS needs an entry for
    // each spelling.
    static const std::set<std::string> ids = {
        "com.fenwarik.duvo",                // this application itself, by desktop id and WM_CLASS
        "Duvo",
        "org.keepassxc.KeePassXC",         // password managers, by desktop id …
        "keepassxc",
        "1password",
        "bitwarden",
        "com.bitwarden.desktop",
        "org.gnome.World.Secrets",
        "org.gnome.seahorse.Application",
        "KeePassXC",                       // … and by WM_CLASS
        "1Password",
        "Bitwarden",
    };
    return ids;
}

// The built-in ids are joined with the user's at each call. Since neverShare edits just the stored
// list, turning an application off there doesn't lift a built-in id.
std::set<std::string> HostController::neverShared() {
    auto never = builtInNeverShared();
    for (auto& id : storedNeverShare()) never.insert(std::move(id));
    return never;
}

// No key means no filter, while a key with an empty value gives an empty set, which lets nothing
// through. Callers must keep the two apart. The text "a,,b" gives a and b; spaces aren't trimmed,
// so "a, b" holds " b", which doesn't match the id "b".
std::optional<std::set<std::string>> HostController::listOnly() {
    const QSettings settings;
    if (!settings.contains(listOnlyKey)) return std::nullopt;
    std::set<std::string> only;
    for (const auto& piece : settings.value(listOnlyKey).toString().split(',', Qt::SkipEmptyParts)) {
        only.insert(piece.toStdString());
    }
    return only;
}

// For a single window: the cache lives for this call alone, and the answer is returned as a copy,
// so it doesn't depend on it. Code that goes through many windows should share one Owners and call
// listedUnder.
std::optional<std::pair<std::string, std::string>> HostController::listed(const ShareableWindow& window,
                                                                          const std::vector<DesktopEntry>& entries) {
    Owners owners(entries);
    return listedUnder(window, owners, neverShared());
}

// Finds the windows shown at another size than their own and maps them to that own size. With 240
// by 180 on screen and 1200 by 900 from bounds, the window is entered with 1200 by 900; a
// difference of up to 2 in both directions counts as the same size and leaves it out.
std::map<std::uint32_t, HostController::Size> HostController::stageSizes(const std::vector<ShareableWindow>& windows,
                                                                         bool stageManager, const Bounds& bounds) {
    std::map<std::uint32_t, Size> sizes;
    // The Linux listing passes an empty bounds function, which must be ruled out before the loop
    // calls it.
    if (!stageManager || !bounds) return sizes;
    for (const auto& window : windows) {
        const auto own = bounds(window.id);
        if (!own) continue;
        const auto [width, height] = *own;
        // A NaN fails every comparison, so without the finite test it would get past the 2-point
        // check below and be stored as a size.
        if (!std::isfinite(width) || !std::isfinite(height) || width <= 0 || height <= 0) continue;
        if (std::abs(window.width - width) <= 2.0 && std::abs(window.height - height) <= 2.0) continue;
        sizes[window.id] = *own;
    }
    return sizes;
}

// A failed listing gives an empty list, which the caller can't tell from a desktop with nothing to
// share.
std::vector<WindowInfo> HostController::shareableWindows() {
    const auto content = ShareableContent::get(false);
    if (!content) return {};
    // Stage Manager does not exist on Linux: its state reads off, so no window is off stage.
    return shareableWindows(*content, false, {});
}

// Narrows the windows in three steps: those on screen or with a known place, then those whose
// owner passes the never-shared and list-only settings, then those large enough. The size comes
// last because it may be replaced by the one stageSizes finds, which is worked out for the kept
// windows alone.
std::vector<WindowInfo> HostController::shareableWindows(const ShareableContent& content, bool stageManager,
                                                         const Bounds& bounds) {
    // The listing read every window's state already; placing needs no second trip to the server.
    const auto places =
        HostCatalog::places(HostCatalog::candidates(content.windows), content.windows, content.currentDesktop);
    // Pointers into content.windows, so they hold for as long as the caller's content does.
    std::vector<const ShareableWindow*> prelisted;
    for (const auto& window : content.windows) {
        if (window.onScreen || places.contains(window.id)) prelisted.push_back(&window);
    }
    const auto entries = HostApps::entries();
    Owners owners(*entries);
    const QSettings settings;
    // Logged ahead of the filters below, so the line also names applications that the list itself
    // leaves out.
    if (settings.value(logCatalogKey).toBool()) logCatalog(prelisted, places, owners);

    const auto only = listOnly();
    const auto never = neverShared();
    const auto screens = Screens::current();
    std::vector<ShareableWindow> kept;
    for (const auto* window : prelisted) {
        const auto owner = listedUnder(*window, owners, never);
        if (!owner || (only && !only->contains(owner->second))) continue;
        kept.push_back(*window);
    }
    const auto own = stageSizes(kept, stageManager, bounds);

    std::vector<WindowInfo> list;
    for (const auto& window : kept) {
        const auto offStage = own.find(window.id);
        // An off-stage window is measured and reported at its own size, so a small thumbnail of a
        // large window isn't dropped as too small.
        const auto [width, height] = offStage != own.end() ? offStage->second : Size{window.width, window.height};
        if (width < HostApps::smallestWidth || height < HostApps::smallestHeight) continue;
        // Asked again for the name and id. The answers come from the cache in owners, so this
        // reads neither the entries nor /proc anew.
        const auto owner = listedUnder(window, owners, never);
        if (!owner) continue;
        const auto place = places.find(window.id);
        // The screen is the one under the window's centre: x 1800 and width 400 give 2000, which
        // lies beyond a first screen 1920 wide although the window starts on it. A window without
        // a known place is sent with none.
        list.emplace_back(window.id, owner->first, owner->second, window.title, width, height,
                          Screens::nameAt(screens, window.x + window.width / 2, window.y + window.height / 2),
                          offStage != own.end(),
                          place == places.end() ? std::nullopt : std::optional(place->second));
    }
    return list;
}

// One window described by the rules of the listing: the smallest size, then owner and never-shared
// ids. The list-only setting isn't looked at, and neither screen nor place is filled in.
std::optional<WindowInfo> HostController::info(const ShareableWindow& window, const std::vector<DesktopEntry>& entries) {
    if (window.width < HostApps::smallestWidth || window.height < HostApps::smallestHeight) return std::nullopt;
    const auto owner = listed(window, entries);
    if (!owner) return std::nullopt;
    return WindowInfo(window.id, owner->first, owner->second, window.title, window.width, window.height);
}

// Unlike shareableWindows, this applies no smallest size and asks listedUnder for an application's
// own layers too. Never-shared and list-only settings still hold, so following an application
// can't bring in a window of one that is kept back.
std::vector<WindowInfo> HostController::followableWindows() {
    const auto content = ShareableContent::get(true);
    if (!content) return {};
    const auto entries = HostApps::entries();
    Owners owners(*entries);
    const auto only = listOnly();
    const auto never = neverShared();
    const auto screens = Screens::current();
    std::vector<WindowInfo> list;
    for (const auto& window : content->windows) {
        const auto owner = listedUnder(window, owners, never, true);
        if (!owner || (only && !only->contains(owner->second))) continue;
        list.emplace_back(window.id, owner->first, owner->second, window.title, window.width, window.height,
                          Screens::nameAt(screens, window.x + window.width / 2, window.y + window.height / 2));
    }
    return list;
}

// The counterpart of info for windows of an application already being worked in: dialogs count and
// no smallest size applies, while never-shared ids still do.
std::optional<WindowInfo> HostController::ownInfo(const ShareableWindow& window, const std::vector<DesktopEntry>& entries) {
    Owners owners(entries);
    const auto owner = listedUnder(window, owners, neverShared(), true);
    if (!owner) return std::nullopt;
    return WindowInfo(window.id, owner->first, owner->second, window.title, window.width, window.height);
}

// Never-shared applications ----------------------------------------------------------------

void HostController::neverShare(const std::string& bundleID, bool on) {
    // The id is removed first and then added at the end, so setting it twice leaves one entry. The
    // settings must be written before the viewers are served below, because the lists sent to them
    // read the never-shared ids from there again.
    auto list = storedNeverShare();
    std::erase(list, bundleID);
    if (on) list.push_back(bundleID);
    QStringList stored;
    for (const auto& id : list) stored.push_back(QString::fromStdString(id));
    QSettings().setValue(neverShareKey, stored);
    hostLog(bundleID + (on ? ": never shared" : ": shared again"));
    setUserNeverSharedNow(list);
    // Gathered first, with shared ownership, so the work below doesn't walk peers_ while sessions
    // end and messages go out.
    std::vector<std::shared_ptr<Peer>> viewers;
    for (const auto& [id, peer] : peers_) {
        if (peer->viewer) viewers.push_back(peer);
    }
    for (const auto& peer : viewers) {
        // Sessions end before the new lists go out. Lifting the setting ends nothing; it merely
        // sends fresh lists.
        if (on) endSessions(*peer, [&](const HostSession& session) { return session.window.bundleID == bundleID; });
        peer->connection->send(Signal::HostStateMessage{state(*peer)});
        // The list-only test setting does not apply to this refresh.
        sendWindowsAndApps(peer, std::nullopt);
    }
}

void HostController::setUserNeverSharedNow(std::vector<std::string> value) {
    // Emits just on a real change. Order counts in this comparison, so the same ids in another
    // order are a change.
    if (userNeverSharedNow_ == value) return;
    userNeverSharedNow_ = std::move(value);
    emit userNeverSharedNowChanged();
}

QStringList HostController::userNeverSharedList() const {
    QStringList list;
    for (const auto& id : userNeverSharedNow_) list.push_back(QString::fromStdString(id));
    return list;
}

// Bringing a window back -------------------------------------------------------------------

std::string HostController::notBroughtBack(WindowInfo::Place place) {
    return "This window couldn\u2019t be brought back on this Mac (" + lowered(label(place)) + ").";
}

// The result arrives through done: at once, before this returns, if the request can't be made,
// otherwise from a later look by waitOnScreen, with the window as it was found or nothing after
// the last look.
void HostController::restore(std::uint32_t window, WindowInfo::Place place, std::int32_t pid, const Uuid& session,
                             std::function<void(std::optional<ShareableWindow>)> done) {
    const auto prefix = sessionPrefix(session);
    const double start = options_.clock.now();
    hostLog(prefix + "the window is " + lowered(label(place)) + "; bringing it back");
    if (!HostCatalog::restore(window, place, pid)) {
        hostLog(prefix + "couldn\u2019t ask for it");
        done(std::nullopt);
        return;
    }
    // The callbacks take a copy of the clock and no pointer to the controller, so a wait under way
    // doesn't depend on the controller still being there.
    const auto clock = options_.clock;
    waitOnScreen(
        window, [](const ShareableWindow&) { return true; },
        [clock, prefix, start, done](const ShareableWindow& found) {
            hostLog(prefix + "on screen after " + hundredths(clock.now() - start) + " s");
            done(found);
        },
        [prefix, done] {
            hostLog(prefix + "not on screen after 3 s");
            done(std::nullopt);
        });
}

// Like restore, but the window is raised by process and title, and being listed isn't enough: it
// must also have reached its own size, since a window still off stage is shown smaller.
void HostController::bringOnStage(const ShareableWindow& window, const std::string& app, Size own,
                                  const Uuid& session, const Raise& raise,
                                  std::function<void(std::optional<ShareableWindow>)> done) {
    if (!window.pid) {
        done(std::nullopt);
        return;
    }
    const auto prefix = sessionPrefix(session);
    const double start = options_.clock.now();
    hostLog(prefix + app + " is off stage; bringing it on stage");
    if (!raise(*window.pid, window.title)) {
        hostLog(prefix + app + " didn\u2019t come on stage (Accessibility refused)");
        done(std::nullopt);
        return;
    }
    const auto clock = options_.clock;
    const auto [width, height] = own;
    waitOnScreen(
        window.id,
        [width = width, height = height](const ShareableWindow& found) {
            // An own size without a positive width and height says nothing to wait for, so the
            // first sighting is accepted. With 1200 by 900 expected, 1199 by 901 is accepted and
            // 240 by 180 waits for another look.
            return width <= 0 || height <= 0 ||
                   (std::abs(found.width - width) <= 2.0 && std::abs(found.height - height) <= 2.0);
        },
        [clock, prefix, app, start, done](const ShareableWindow& found) {
            hostLog(prefix + app + " on stage after " + hundredths(clock.now() - start) + " s");
            done(found);
        },
        [prefix, app, done] {
            hostLog(prefix + app + " didn\u2019t come on stage (waited 3 s)");
            done(std::nullopt);
        });
}

// Looks for the window once per interval and ends by calling either found or gaveUp. The first
// look comes after one interval, not at once, so neither is called straight from here.
void HostController::waitOnScreen(std::uint32_t window, std::function<bool(const ShareableWindow&)> accepts,
                                  std::function<void(const ShareableWindow&)> found, std::function<void()> gaveUp) {
    // The function stored here captures this same pointer, which keeps it alive between looks.
    // That is a cycle: each way of ending must clear it, or the function and what it captured
    // would never be freed.
    auto look = std::make_shared<std::function<void(int)>>();
    const auto clock = options_.clock;
    *look = [look, clock, window, accepts, found, gaveUp](int attempt) {
        clock.after(onScreenInterval, [look, clock, window, accepts, found, gaveUp, attempt] {
            // A listing that fails counts as a look without a result, so repeated failures still
            // come to an end.
            if (const auto content = ShareableContent::get(true)) {
                for (const auto& candidate : content->windows) {
                    if (candidate.id != window || !accepts(candidate)) continue;
                    *look = nullptr;
                    // Clearing the stored function doesn't harm this call: found is the copy held
                    // by the timer's own callback, which is still running.
                    found(candidate);
                    return;
                }
            }
            // Attempts count from 1, so the thirtieth look, about 3 s after the start, is the
            // last.
            if (attempt == onScreenLooks) {
                *look = nullptr;
                gaveUp();
                return;
            }
            (*look)(attempt + 1);
        });
    };
    (*look)(1);
}

// Requests of an authenticated viewer --------------------------------------------------------

bool HostController::serveCatalog(const Signal& signal, const std::shared_ptr<Peer>& peer) {
    // The result says whether the signal was one of these requests, not whether it was granted: a
    // refused launch is true as well. False leaves the signal to the caller.
    if (signal.as<Signal::ListWindows>()) {
        list(peer);
    } else if (const auto* launch = signal.as<Signal::Launch>()) {
        this->launch(peer, launch->bundleID);
    } else if (const auto* wanted = signal.as<Signal::IconsWanted>()) {
        icons(peer, wanted->bundleIDs);
    } else {
        return false;
    }
    return true;
}

// The window list reads every window from the X server: it is read aside, one reading at a
// time, and the viewers that ask while one runs are all answered from the next, so a viewer
// asking without pause costs the main thread one list per reading.
void HostController::list(const std::shared_ptr<Peer>& peer) {
    // An id waits once however often its viewer asks. Ids are kept rather than peers, so a viewer
    // that leaves meanwhile is simply not found when the answer is ready.
    if (std::find(listWaiting_.begin(), listWaiting_.end(), peer->id) == listWaiting_.end()) {
        listWaiting_.push_back(peer->id);
    }
    if (!listing_) readWindowList();
}

void HostController::readWindowList() {
    // Set before the reading is handed over, so a request that arrives while it runs joins
    // listWaiting_ instead of starting a second one.
    listing_ = true;
    std::weak_ptr<HostController> weak = weak_from_this();
    // The exchange takes the waiting ids along and empties the list for the next round. The outer
    // function reads the windows without touching the controller; the function it returns does the
    // part that needs it.
    options_.readOffMain([weak, waiting = std::exchange(listWaiting_, {})]() -> std::function<void()> {
        auto content = ShareableContent::get(false);
        return [weak, waiting, content = std::move(content)] {
            auto self = weak.lock();
            if (!self) return;
            self->listing_ = false;
            // Stage Manager does not exist on Linux: its state reads off, so no window is off stage.
            const auto windows = content ? self->shareableWindows(*content, false, {}) : std::vector<WindowInfo>{};
            // After a failed reading the windows are empty, and those who asked still get an
            // answer.
            for (const auto id : waiting) {
                const auto found = self->peers_.find(id);
                if (found == self->peers_.end() || !found->second->viewer) continue;
                const auto& peer = found->second;
                peer->connection->send(Signal::HostStateMessage{self->state(*peer)});
                self->sendWindowsAndApps(peer, self->listOnly(), windows);
            }
            // Serves the requests that came during this reading: if A's request started it and B
            // and C asked while it ran, one further reading answers both.
            if (!self->listWaiting_.empty()) self->readWindowList();
        };
    });
}

// Reads the windows right here instead of aside; neverShare uses this form, while readWindowList
// hands in the windows it has already read.
void HostController::sendWindowsAndApps(const std::shared_ptr<Peer>& peer, std::optional<std::set<std::string>> only) {
    sendWindowsAndApps(peer, std::move(only), shareableWindows());
}

// `only` narrows the applications alone: the windows come already filtered by shareableWindows.
// The applications follow through a callback, which holds the peer so that its connection is still
// there to send on.
void HostController::sendWindowsAndApps(const std::shared_ptr<Peer>& peer, std::optional<std::set<std::string>> only,
                                        std::vector<WindowInfo> windows) {
    peer->connection->send(Signal::Windows{std::move(windows)});
    HostApps::installed(neverShared(), std::move(only),
                        [peer](std::vector<AppInfo> apps) { peer->connection->send(Signal::Apps{std::move(apps)}); });
}

// A launch starts a program on this machine, so it is allowed only to a viewer that may use
// the keyboard and mouse here, and only for an application this viewer is offered: an id of
// the current list (never-shared and list-only settings applied), which can never be a path.
// Anything else is answered as an application that showed no window, and nothing starts.
void HostController::launch(const std::shared_ptr<Peer>& peer, const std::string& bundleID) {
    const std::string name = peer->viewer ? peer->viewer->name : "a Mac";
    std::weak_ptr<HostController> weak = weak_from_this();
    // Logs the reason and answers the viewer, and works without the controller too, since it holds
    // it weakly. The key given to folded_ is made of viewer and reason without the application, so
    // refusals of different ids for one reason share a key.
    const auto refuse = [weak, peer, bundleID, name](const std::string& why) {
        // Text that is no application id stays out of the log: it could be of any length.
        const auto shown = DesktopEntries::safeID(bundleID) ? bundleID : std::string("an application");
        const std::string line = "not launching " + shown + " for " + name + ": " + why;
        if (auto self = weak.lock()) {
            self->folded_.write("launch " + (peer->viewer ? peer->viewer->deviceID.text() : peer->address) + " " + why, line);
        } else {
            hostLog(line);
        }
        peer->connection->send(Signal::Launched{bundleID, std::nullopt});
    };
    // The same two conditions that state() reports as control: the viewer's own permission, and
    // the view-only setting that overrides it for everyone.
    const bool control = peer->viewer && peer->viewer->permissions.control;
    if (!control || QSettings().value(viewOnlyKey).toBool()) {
        refuse("no control");
        return;
    }
    // Tested before the application list is asked for, so text of the wrong form goes no further
    // than this.
    if (!DesktopEntries::safeID(bundleID)) {
        refuse("not an application id");
        return;
    }
    HostApps::installed(neverShared(), listOnly(), [weak, peer, bundleID, name, refuse](std::vector<AppInfo> apps) {
        auto self = weak.lock();
        if (!self) return;
        // Both lookups must succeed: the offered list says whether this viewer may have the
        // application, while the desktop entry is what gets launched. An id missing from either is
        // refused in the same words.
        const bool offered = std::any_of(apps.begin(), apps.end(), [&](const auto& app) { return app.bundleID == bundleID; });
        const auto entries = HostApps::entries();
        const auto entry = std::find_if(entries->begin(), entries->end(), [&](const auto& e) { return e.id == bundleID; });
        if (!offered || entry == entries->end()) {
            refuse("not offered");
            return;
        }
        hostLog("launching " + bundleID + " for " + name);
        // Entries are fetched anew at each call rather than captured. Since info does the judging,
        // a window that is too small or belongs to a never-shared application isn't taken as the
        // launched one.
        const auto describe = [](const ShareableWindow& window) { return info(window, *HostApps::entries()); };
        HostApps::launch(*entry, describe, self->options_.clock,
                         [peer, bundleID](std::optional<WindowInfo> window, double passed) {
                             hostLog(bundleID + ": " +
                                     (window ? "window \u201c" + window->title + "\u201d after" : "no window within") + " " +
                                     hundredths(passed) + " s");
                             peer->connection->send(Signal::Launched{bundleID, std::move(window)});
                         });
    });
}

// Icons are drawn only for applications this viewer is offered, so a viewer cannot learn which
// never-shared applications are installed here.
void HostController::icons(const std::shared_ptr<Peer>& peer, std::vector<std::string> bundleIDs) {
    // A request for 450 icons keeps its first 400.
    if (bundleIDs.size() > iconsPerRequest) bundleIDs.resize(iconsPerRequest);
    // Held weakly, so icons still waiting to be drawn don't keep a departed viewer's peer alive.
    std::weak_ptr<Peer> weakPeer = peer;
    // Created with the first request and then shared by later ones. The callback below holds it
    // weakly and does nothing if it has gone by then.
    if (!iconQueue_) iconQueue_ = std::make_shared<IconQueue>();
    std::weak_ptr<IconQueue> weakQueue = iconQueue_;
    HostApps::installed(neverShared(), listOnly(), [weakPeer, weakQueue, bundleIDs = std::move(bundleIDs)](std::vector<AppInfo> apps) {
        auto queue = weakQueue.lock();
        if (!queue) return;
        std::set<std::string> offered;
        for (const auto& app : apps) offered.insert(app.bundleID);
        const auto entries = HostApps::entries();
        IconQueue::Asked asked;
        for (const auto& id : bundleIDs) {
            const auto entry = std::find_if(entries->begin(), entries->end(), [&](const auto& e) { return e.id == id; });
            const bool allowed = DesktopEntries::safeID(id) && offered.contains(id) && entry != entries->end();
            // An id that isn't allowed stays in the list without an entry, so the count logged
            // below covers what was asked for, not what may be drawn. The entry is copied, because
            // the drawing may go on after `entries` here is gone.
            asked.emplace_back(id, allowed ? std::optional(*entry) : std::nullopt);
        }
        // Drawing reads and decodes files: the icon queue's thread does it, each send hops back.
        const auto count = std::to_string(asked.size());
        // The count is taken before this call because `asked` is moved into it.
        const bool queued = queue->draw(
            std::move(asked),
            [weakPeer](const std::string& id, Bytes png) {
                if (auto held = weakPeer.lock()) held->connection->send(Signal::AppIcon{id, std::move(png)});
            },
            [count](int sent) { hostLog("app icons: " + std::to_string(sent) + " of " + count + " sent"); });
        if (!queued) hostLog("app icons: " + count + " not drawn, too many wait");
    });
}

}  // namespace duvo
