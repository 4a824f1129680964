#pragma once

#include "App/Host/HostClock.h"
#include "DuvoKit/Protocol/AppInfo.h"
#include "DuvoKit/Protocol/WindowInfo.h"
#include "DuvoPlatform/Windows/DesktopEntries.h"
#include "DuvoPlatform/Windows/ShareableContent.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace duvo {

// The applications installed on the host that a viewer may start: the desktop entries of the
// XDG data folders, kept for a minute, filtered by the never-share and list-only settings,
// and launched on request with a wait for their first window that can be shared. Process-wide;
// everything but the scan runs on the main thread.
class HostApps {
public:
    HostApps() = delete;

    static constexpr double cacheSeconds = 60;
    static constexpr double launchLimit = 8;        // seconds a launch waits for a window
    static constexpr double launchInterval = 0.15;  // seconds between looks
    static constexpr double smallestWidth = 100;    // points
    static constexpr double smallestHeight = 60;    // points

    // The scan's folders, built once per process (DesktopEntries::folders()).
    static const std::vector<std::filesystem::path>& folders();

    // The listable applications from the cache or a new scan, filtered by `only`, then
    // without those in `never`. A stale cache is scanned again off the main thread, one scan
    // at a time, and `done` comes later on the main thread; with a fresh one `done` runs
    // before this returns.
    static void installed(std::set<std::string> never, std::optional<std::set<std::string>> only,
                          std::function<void(std::vector<AppInfo>)> done);

    // Every desktop entry of the last scan; a window's application is found among them. Only
    // the process's first call scans on this thread: a stale list is given as it is while a
    // new scan runs off the main thread.
    static std::shared_ptr<const std::vector<DesktopEntry>> entries();

    // One full scan: the listable applications sorted by name (case-insensitive, in the
    // locale's order). Hidden entries count as background-only, NoDisplay ones as agents.
    static std::vector<AppInfo> scan(const std::vector<std::filesystem::path>& folders,
                                     const std::set<std::string>& never);
    static std::vector<AppInfo> listable(const std::vector<DesktopEntry>& entries, const std::set<std::string>& never);

    // The apps whose id is in `only`, in order; all of them without a set.
    static std::vector<AppInfo> filter(const std::vector<AppInfo>& apps, const std::optional<std::set<std::string>>& only);

    // What a launch accepts: a window of the new application that may be listed, as it is listed.
    using WindowDescription = std::function<std::optional<WindowInfo>(const ShareableWindow&)>;
    using Launched = std::function<void(std::optional<WindowInfo> window, double seconds)>;

    // Starts the entry's program and looks for its windows at once and every 0.15 s: windows
    // of the started process, or that belong to the entry by the window-to-application rule,
    // that the description accepts. The largest one (the first of equal ones) is the answer;
    // none after 8 s. `done` runs on the main thread.
    static void launch(const DesktopEntry& entry, WindowDescription window, HostClock clock, Launched done);

    // The clock the cache's age is measured on; tests set their own. The cache is dropped.
    static void setClock(std::function<double()> now);

private:
    // Scans again off the main thread unless a scan runs; the waiting requests are answered
    // when it ends.
    static void rescan();
};

}  // namespace duvo
