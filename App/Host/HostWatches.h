#pragma once

#include "App/Host/HostClock.h"
#include "App/Host/Peer.h"
#include "DuvoKit/Core/Uuid.h"
#include "DuvoKit/Protocol/Signal.h"
#include "DuvoKit/Protocol/WindowInfo.h"
#include "DuvoPlatform/Windows/HostWindowWatch.h"
#include "DuvoPlatform/Windows/WindowTitleWatch.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace duvo {

// What the watches read of one open window session.
struct WatchedSession {
    PeerID peer = 0;
    // The viewer's name; a peer without a viewer record counts as "a Mac".
    std::optional<std::string> viewer;
    Uuid id;
    std::uint32_t window = 0;
    std::string app;
    std::optional<std::int32_t> pid;
    // Host clock seconds of the viewer's latest input or menu choice in this session.
    std::optional<double> lastAction;
};

// The host's watches while windows are shared: a new-window watch per application with a
// shared window, the announcement of a new window to the viewers that were using its
// application, the stage watch that stages again a window Stage Manager took off its stage
// display, and the release of a window's staging when its last session ends. Everything runs
// on the main thread; the controller hands in its sessions, its sending and its staging.
class HostWatches : public std::enable_shared_from_this<HostWatches> {
public:
    using Size = std::pair<double, double>;

    static constexpr double followLooks = 12;
    static constexpr double followInterval = 0.15;      // seconds between looks for a new window
    static constexpr double stageInterval = 0.5;        // seconds between stage checks
    static constexpr double disconnectedRelease = 20;  // seconds a window stays staged for a viewer that left
    // Seconds a shared window's title change waits for the next before the viewers hear of it:
    // a page that loads retitles its window several times in a moment.
    static constexpr double titleSettle = 0.2;

    struct Options {
        HostClock clock;
        // The sessions of every peer, peers in the controller's order.
        std::function<std::vector<WatchedSession>()> sessions;
        std::function<void(PeerID peer, const Signal& signal)> send;
        std::function<std::vector<WindowInfo>()> shareableWindows;
        // The name of the application of a process; none makes it "an app".
        std::function<std::optional<std::string>(std::int32_t pid)> appName;
        std::function<std::unique_ptr<HostWindowWatch>(std::int32_t pid)> makeWatch;
        std::function<std::unique_ptr<WindowTitleWatch>()> makeTitleWatch;
        // Shared windows whose titles changed, once the changes settled: their viewers are told.
        std::function<void(const std::set<std::uint32_t>& windows)> retitled;

        // Staging. Stage Manager reads off on Linux, which keeps the stage watch asleep; the
        // rest is handed in by the staging of shared windows.
        std::function<bool()> stagingOn;
        std::function<bool()> stageManager;
        std::function<void()> returnPointer;
        std::function<void(std::function<void()> done)> repair;
        std::function<bool(std::uint32_t window)> isStaged;
        // The window server's own size of a window, and its frame in the window list.
        std::function<std::optional<Size>(std::uint32_t window)> bounds;
        std::function<std::optional<Size>(std::uint32_t window)> listedFrame;
        std::function<bool(std::uint32_t window)> onScreen;
        std::function<void(std::uint32_t window, Size own, const Uuid& session, std::function<void()> done)> stage;
        std::function<void(std::uint32_t window, double delay, const Uuid& session)> release;
    };

    static std::shared_ptr<HostWatches> make(Options options);

    // One new-window watch per process id of the sessions, no more, and the titles of the
    // sessions' windows watched.
    void syncWindowWatches();
    // Announces a new window of the process to the viewers that used the process's windows
    // within the last 10 s and do not show it yet.
    void follow(std::uint32_t window, std::int32_t pid);
    // Starts the stage watch unless it runs.
    void watchStage();
    // A session has ended: its window's staging is released unless another session shows it.
    void stopped(std::uint32_t window, const std::string& reason, const Uuid& session);

    // 20 s after "the viewer disconnected", so a viewer coming back finds its window staged; else 0.
    static double releaseDelay(const std::string& reason);

    const std::map<std::int32_t, std::unique_ptr<HostWindowWatch>>& windowWatches() const { return windowWatches_; }
    // The windows whose titles are watched.
    std::set<std::uint32_t> titlesWatched() const;
    // The windows retitled whose report waits for the changes to settle.
    const std::set<std::uint32_t>& retitlesWaiting() const { return retitled_; }
    bool stageWatchRuns() const { return stageWatch_ != 0; }

private:
    explicit HostWatches(Options options);
    void look(std::uint32_t window, std::string name, std::vector<std::pair<PeerID, std::string>> targets,
              double start, int look);
    void checkStage(std::uint64_t loop);
    void titleChanged(std::uint32_t window);
    void restage(std::vector<std::uint32_t> numbers, std::vector<WatchedSession> sessions, std::function<void()> done);

    Options options_;
    std::map<std::int32_t, std::unique_ptr<HostWindowWatch>> windowWatches_;
    std::unique_ptr<WindowTitleWatch> titleWatch_;
    // Windows retitled since the last report; the report is due while this is not empty.
    std::set<std::uint32_t> retitled_;
    // The running stage loop's number; 0 when none runs.
    std::uint64_t stageWatch_ = 0;
    std::uint64_t nextLoop_ = 1;
    struct OffStage;
    std::shared_ptr<OffStage> offStage_;
};

}  // namespace duvo
