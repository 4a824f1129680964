#include "App/Host/HostApps.h"

#include "DuvoPlatform/Support/HandOff.h"
#include "DuvoPlatform/Support/MonotonicClock.h"

#include <QCollator>
#include <QCoreApplication>
#include <QMetaObject>
#include <QString>
#include <QThreadPool>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <deque>
#include <utility>

namespace duvo {
namespace {

using namespace std::chrono_literals;

struct Cache {
    std::shared_ptr<const std::vector<DesktopEntry>> entries;
    std::vector<AppInfo> apps;
    double at = 0;
};

// Main thread only.
std::optional<Cache>& cache() {
    static std::optional<Cache> held;
    return held;
}

std::function<double()>& clockNow() {
    static std::function<double()> now = monotonicSeconds;
    return now;
}

// What waits for the scan that runs, if one does. Main thread only.
struct Scan {
    bool running = false;
    std::deque<std::function<void()>> waiting;
};

Scan& scanning() {
    static Scan held;
    return held;
}

// Answers the requests that waited for a scan, in order. A burst of them can be thousands:
// they are answered a share at a time, the rest on the next turn of the event loop.
void answerWaiting() {
    constexpr auto share = 2ms;
    const auto end = std::chrono::steady_clock::now() + share;
    auto& waiting = scanning().waiting;
    while (!waiting.empty()) {
        if (std::chrono::steady_clock::now() >= end) {
            QTimer::singleShot(0, QCoreApplication::instance(), answerWaiting);
            return;
        }
        auto answer = std::move(waiting.front());
        waiting.pop_front();
        answer();
    }
}

bool fresh() {
    const auto& held = cache();
    return held && clockNow()() - held->at < HostApps::cacheSeconds;
}

// The entries and the listable applications of one scan; any thread. Sorting by name loads
// the locale's collation, tens of milliseconds the first time.
Cache made(std::vector<DesktopEntry> entries) {
    Cache made;
    made.apps = HostApps::listable(entries, {});
    made.entries = std::make_shared<const std::vector<DesktopEntry>>(std::move(entries));
    return made;
}

// Main thread.
void keep(Cache made) {
    made.at = clockNow()();
    cache() = std::move(made);
}

std::vector<AppInfo> filtered(const std::vector<AppInfo>& apps, const std::set<std::string>& never,
                              const std::optional<std::set<std::string>>& only) {
    auto kept = HostApps::filter(apps, only);
    std::erase_if(kept, [&](const AppInfo& app) { return never.contains(app.bundleID); });
    return kept;
}

struct Launch : std::enable_shared_from_this<Launch> {
    DesktopEntry entry;
    std::optional<std::int32_t> pid;
    HostApps::WindowDescription describe;
    HostClock clock;
    HostApps::Launched done;
    double start = 0;

    void look() {
        const double passed = clock.now() - start;
        if (passed >= HostApps::launchLimit) {
            done(std::nullopt, passed);
            return;
        }
        std::optional<WindowInfo> pick;
        if (const auto content = ShareableContent::get(true)) {
            const auto entries = HostApps::entries();
            for (const auto& window : content->windows) {
                const bool started = pid && window.pid == pid;
                if (!started) {
                    const auto* owner = DesktopEntries::owner(*entries, window.pid, window.instance, window.wmClass);
                    if (!owner || owner->id != entry.id) continue;
                }
                const auto described = describe(window);
                if (!described) continue;
                if (!pick || described->width * described->height > pick->width * pick->height) pick = described;
            }
        }
        if (pick) {
            done(pick, passed);
            return;
        }
        // The last look falls exactly on the limit, so a launch never waits longer than it.
        const double wait = std::min(HostApps::launchInterval, HostApps::launchLimit - passed);
        auto self = shared_from_this();
        clock.after(std::chrono::milliseconds(std::max<long long>(1, std::llround(wait * 1000))),
                    [self] { self->look(); });
    }
};

}  // namespace

const std::vector<std::filesystem::path>& HostApps::folders() { return DesktopEntries::folders(); }

void HostApps::setClock(std::function<double()> now) {
    clockNow() = std::move(now);
    // The list's age was measured on the old clock.
    cache().reset();
}

std::vector<AppInfo> HostApps::listable(const std::vector<DesktopEntry>& entries, const std::set<std::string>& never) {
    std::vector<AppInfo> apps;
    for (const auto& entry : entries) {
        if (!AppInfo::listable(entry.id, entry.hidden, entry.noDisplay, never)) continue;
        apps.push_back(AppInfo{entry.id, entry.name});
    }
    QCollator collator;
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    // Each name's key is made once; comparing keys is far cheaper than comparing texts. The
    // name is case-folded first: the C locale's collation would otherwise put capitals first.
    std::vector<std::pair<QCollatorSortKey, std::size_t>> keys;
    keys.reserve(apps.size());
    for (std::size_t i = 0; i < apps.size(); ++i) {
        keys.emplace_back(collator.sortKey(QString::fromStdString(apps[i].name).toCaseFolded()), i);
    }
    std::stable_sort(keys.begin(), keys.end(), [](const auto& a, const auto& b) { return a.first.compare(b.first) < 0; });
    std::vector<AppInfo> sorted;
    sorted.reserve(apps.size());
    for (const auto& [key, index] : keys) sorted.push_back(std::move(apps[index]));
    return sorted;
}

std::vector<AppInfo> HostApps::scan(const std::vector<std::filesystem::path>& folders,
                                    const std::set<std::string>& never) {
    return listable(DesktopEntries::scan(folders), never);
}

std::vector<AppInfo> HostApps::filter(const std::vector<AppInfo>& apps, const std::optional<std::set<std::string>>& only) {
    if (!only) return apps;
    std::vector<AppInfo> kept;
    for (const auto& app : apps) {
        if (only->contains(app.bundleID)) kept.push_back(app);
    }
    return kept;
}

std::shared_ptr<const std::vector<DesktopEntry>> HostApps::entries() {
    // Only the first call of the process waits for a scan; later the last list is served
    // while a stale one is scanned again off the main thread.
    if (!cache()) {
        keep(made(DesktopEntries::scan(folders())));
    } else if (!fresh()) {
        rescan();
    }
    return cache()->entries;
}

void HostApps::installed(std::set<std::string> never, std::optional<std::set<std::string>> only,
                         std::function<void(std::vector<AppInfo>)> done) {
    auto& running = scanning();
    // Requests still waiting for the last scan go first.
    if (fresh() && running.waiting.empty()) {
        done(filtered(cache()->apps, never, only));
        return;
    }
    running.waiting.push_back([never = std::move(never), only = std::move(only), done = std::move(done)] {
        done(filtered(cache()->apps, never, only));
    });
    if (!fresh()) rescan();
}

// The scan reads every entry of every folder: it runs off the main thread, which serves other
// messages meanwhile. One scan at a time: a request that finds one running waits for it.
// It runs on Qt's own pool, which the application waits for as it ends: a thread of its own,
// left to run while the process exited, read the scan's statics after they had gone.
void HostApps::rescan() {
    auto& running = scanning();
    if (running.running) return;
    running.running = true;
    QThreadPool::globalInstance()->start(handedOff([list = folders()] {
        auto scanned = made(DesktopEntries::scan(list));
        auto* application = QCoreApplication::instance();
        if (!application) return;  // the process is ending
        postTo(
            application,
            [scanned = std::move(scanned)]() mutable {
                keep(std::move(scanned));
                scanning().running = false;
                answerWaiting();
            });
    }));
}

void HostApps::launch(const DesktopEntry& entry, WindowDescription window, HostClock clock, Launched done) {
    auto launch = std::make_shared<Launch>();
    launch->entry = entry;
    launch->describe = std::move(window);
    launch->clock = std::move(clock);
    launch->done = std::move(done);
    launch->start = launch->clock.now();
    launch->pid = DesktopEntries::launch(entry);
    launch->look();
}

}  // namespace duvo
