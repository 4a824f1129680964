/*
 * Drives HostWatches through announcing new windows, reporting settled titles, staging shrunken
 * windows and releasing their staging, and HostWindowWatch on its own. The fixture answers the
 * questions HostWatches asks from fields a test can change and records what it does in lists. Time
 * inside HostWatches runs on the test clock, so looks, checks and delays happen when a test
 * advances it, while events of real windows need runUntil or runWithClock to arrive. After
 * changing the sessions, a test calls syncWindowWatches for the window and title watches to
 * follow.
 */
#include "CatalogFixture.h"

#include "App/Host/HostWatches.h"
#include "DuvoPlatform/Windows/HostWindowWatch.h"

#include <unistd.h>

namespace duvo::test {
namespace {

using namespace std::chrono_literals;

// Watches over sessions the test sets, sending into a list the test reads.
class WatchesTest : public CatalogTest {
protected:
    // The callbacks capture the fixture and read its fields when called, so a test may change
    // sessions, listed, shrunk or the switches after this call and the next look or check sees the
    // new values.
    std::shared_ptr<HostWatches> makeWatches() {
        HostWatches::Options options;
        options.clock = clock.clock();
        options.sessions = [this] { return sessions; };
        options.send = [this](PeerID peer, const Signal& signal) {
            // Other signals are dropped here, so sent holds window announcements and nothing else.
            if (const auto* found = signal.as<Signal::NewWindow>()) sent.emplace_back(peer, found->value.id);
        };
        // Counts the looks. With listed unset the real listing answers, which lets a test use
        // windows it opened; an empty list instead means that no window is ever found.
        options.shareableWindows = [this] {
            ++listings;
            return listed ? *listed : HostController::shareableWindows();
        };
        // Whatever the process id, the name is Sketch, which is why the expected log lines name
        // it.
        options.appName = [](std::int32_t) { return std::optional<std::string>("Sketch"); };
        options.stagingOn = [this] { return staging; };
        options.stageManager = [this] { return stageManager; };
        options.bounds = [](std::uint32_t) { return std::optional<HostWatches::Size>(HostWatches::Size{800, 600}); };
        // A window in shrunk is listed at 200 by 150 while bounds still gives 800 by 600; the
        // stage test depends on that difference.
        options.listedFrame = [this](std::uint32_t window) {
            return std::optional<HostWatches::Size>(shrunk.contains(window) ? HostWatches::Size{200, 150}
                                                                           : HostWatches::Size{800, 600});
        };
        options.onScreen = [](std::uint32_t) { return true; };
        options.isStaged = [](std::uint32_t) { return false; };
        // Calls done before returning, so a staging is already finished when the check that asked
        // for it goes on.
        options.stage = [this](std::uint32_t window, HostWatches::Size own, const Uuid&, std::function<void()> done) {
            staged.emplace_back(window, own);
            done();
        };
        options.release = [this](std::uint32_t window, double delay, const Uuid&) { released.emplace_back(window, delay); };
        options.retitled = [this](const std::set<std::uint32_t>& windows) { retitles.push_back(windows); };
        watches = HostWatches::make(std::move(options));
        return watches;
    }

    // The last action is set back from the test clock's present: 9 gives now minus 9 s. Without a
    // value lastAction stays unset, meaning the viewer never acted.
    WatchedSession session(PeerID peer, std::string viewer, std::uint32_t window, std::int32_t pid,
                           std::optional<double> secondsAgo) {
        WatchedSession made;
        made.peer = peer;
        made.viewer = std::move(viewer);
        made.id = Uuid::random();
        made.window = window;
        made.app = "Sketch";
        made.pid = pid;
        if (secondsAgo) made.lastAction = clock.now() - *secondsAgo;
        return made;
    }

    std::shared_ptr<HostWatches> watches;
    std::vector<WatchedSession> sessions;
    // Unset and empty differ: unset falls back to the real listing, empty lists nothing.
    std::optional<std::vector<WindowInfo>> listed;
    int listings = 0;
    std::vector<std::pair<PeerID, std::uint32_t>> sent;
    bool staging = true;
    bool stageManager = true;
    std::set<std::uint32_t> shrunk;
    std::vector<std::pair<std::uint32_t, HostWatches::Size>> staged;
    std::vector<std::pair<std::uint32_t, double>> released;
    std::vector<std::set<std::uint32_t>> retitles;
};

TEST_F(WatchesTest, ANewWindowGoesToViewersThatActedInItsApplicationWithinTenSeconds) {
    makeWatches();
    // Window 50 is listed from the first look, so follow decides before it returns and the lines
    // read "after 0 ms" without the clock moving.
    listed = std::vector<WindowInfo>{WindowInfo(50, "Sketch", "org.example.Sketch", "Doc", 400, 300)};
    struct Row {
        const char* what;
        std::vector<WatchedSession> sessions;
        std::vector<PeerID> targets;
        std::string line;
    };
    // The limit of 10 s is tried from both sides, with 9 and 11. In "shows it already" the viewer
    // acted 1 s ago in window 10 but also has a session on window 50 itself, so it is left out.
    // Targets are compared in order, Bureau before Atelier in the last row.
    const std::vector<Row> rows = {
        {"acted 9 s ago", {session(1, "Atelier", 10, 42, 9)}, {1},
         "new window of Sketch \u201cDoc\u201d: sent to Atelier after 0 ms"},
        {"acted 11 s ago", {session(1, "Atelier", 10, 42, 11)}, {},
         "new window of Sketch: not sent, no viewer did anything in it within 10 s"},
        {"never acted", {session(1, "Atelier", 10, 42, std::nullopt)}, {},
         "new window of Sketch: not sent, no viewer did anything in it within 10 s"},
        {"another application", {session(1, "Atelier", 10, 43, 1)}, {},
         "new window of Sketch: not sent, no viewer did anything in it within 10 s"},
        {"shows it already", {session(1, "Atelier", 10, 42, 1), session(1, "Atelier", 50, 42, std::nullopt)}, {},
         "new window of Sketch: not sent, no viewer did anything in it within 10 s"},
        {"two viewers", {session(2, "Bureau", 11, 42, 2), session(1, "Atelier", 10, 42, 3)}, {2, 1},
         "new window of Sketch \u201cDoc\u201d: sent to Bureau, Atelier after 0 ms"},
    };
    for (const auto& row : rows) {
        sessions = row.sessions;
        sent.clear();
        // The log keeps growing over the rows, so each row checks that it added exactly one line.
        const auto lines = hostLines().size();
        watches->follow(50, 42);
        std::vector<PeerID> targets;
        for (const auto& [peer, window] : sent) {
            EXPECT_EQ(window, 50u);
            targets.push_back(peer);
        }
        EXPECT_EQ(targets, row.targets) << row.what;
        ASSERT_EQ(hostLines().size(), lines + 1) << row.what;
        EXPECT_EQ(hostLines().back(), row.line) << row.what;
    }
}

TEST_F(WatchesTest, AWindowNeverListedIsGivenUpAfterTwelveLooks) {
    makeWatches();
    listed = std::vector<WindowInfo>{};
    sessions = {session(1, "Atelier", 10, 42, 1)};
    watches->follow(77, 42);
    // One look happens in follow and one every 0.15 s after it: 1.5 s brings 10 more, 11 in all.
    // The next 0.15 s brings the twelfth, which gives up and writes the line.
    clock.advance(0.15 * 10);
    EXPECT_EQ(listings, 11);
    EXPECT_EQ(countStarting("new window of Sketch (77)"), 0u);
    clock.advance(0.15);
    EXPECT_EQ(listings, 12);
    EXPECT_TRUE(logged("new window of Sketch (77): not listed within 2 s, not sent"));
    clock.advance(5);
    EXPECT_EQ(listings, 12);
    EXPECT_TRUE(sent.empty());

    // Found at a later look: announced then, with the time it took.
    listings = 0;
    watches->follow(78, 42);
    // The looks at 0, 0.15 and 0.3 s miss. The window is listed after them, so the fourth look, at
    // 0.45 s, finds it.
    clock.advance(0.3);
    listed = std::vector<WindowInfo>{WindowInfo(78, "Sketch", "org.example.Sketch", "Late", 400, 300)};
    clock.advance(0.15);
    EXPECT_EQ(listings, 4);
    // 450 ms of test time, give or take the clock's rounding.
    EXPECT_EQ(countStarting("new window of Sketch \u201cLate\u201d: sent to Atelier after 4"), 1u);
}

TEST_F(WatchesTest, TheWatchReportsEachNewWindowOfItsProcessOnce) {
    constexpr std::uint32_t pid = 777001;
    auto watch = HostWindowWatch::make(pid);
    ASSERT_TRUE(watch);
    std::vector<std::uint32_t> reported;
    watch->onWindow = [&](std::uint32_t window) { reported.push_back(window); };
    // A window of another process, opened first: had the watch let it through, its id would be
    // among those reported.
    windows->open({.wmClass = "org.example.Other", .pid = 777002});
    std::vector<std::uint32_t> opened;
    for (int i = 0; i < 10; ++i) opened.push_back(windows->open({.wmClass = "org.example.Burst", .pid = pid}, false));
    ASSERT_TRUE(runUntil([&] { return reported.size() >= 10; }));
    // Leaves time for a repeated report to arrive, since the wait above ends at the tenth. Both
    // lists are then sorted, as the order of reports is not part of the rule.
    runFor(100ms);
    std::sort(reported.begin(), reported.end());
    std::sort(opened.begin(), opened.end());
    EXPECT_EQ(reported, opened);
}

// Takes the whole path: the window watch hears of the windows, the looks find them in the real
// listing, as listed stays unset, and the viewer is told of each.
TEST_F(WatchesTest, TenWindowsOpenedInABurstAreEachAnnouncedOnce) {
    constexpr std::int32_t pid = 777003;
    makeWatches();
    sessions = {session(1, "Atelier", 10, pid, 0)};
    watches->syncWindowWatches();
    ASSERT_EQ(watches->windowWatches().size(), 1u);
    std::vector<std::uint32_t> opened;
    for (int i = 0; i < 10; ++i) {
        opened.push_back(windows->open({.title = "Burst " + std::to_string(i), .wmClass = "org.example.Burst",
                                        .pid = std::uint32_t(pid)},
                                       false));
    }
    EXPECT_TRUE(runWithClock(clock, [&] { return sent.size() >= 10; }, 0.05, 200));
    // The condition never holds, so this runs to its limit and gives a second announcement of some
    // window time to show up.
    runWithClock(clock, [] { return false; }, 0.15, 15);
    std::vector<std::uint32_t> announced;
    for (const auto& [peer, window] : sent) announced.push_back(window);
    std::sort(announced.begin(), announced.end());
    std::sort(opened.begin(), opened.end());
    EXPECT_EQ(announced, opened);

    // The watch goes with the last session of its process.
    sessions.clear();
    watches->syncWindowWatches();
    EXPECT_TRUE(watches->windowWatches().empty());
}

TEST_F(WatchesTest, ASharedWindowsNewTitleIsReportedOnceTheChangesSettled) {
    const auto shared = windows->open({.title = "Notes"});
    const auto other = windows->open({.title = "Other"});
    makeWatches();
    // The session never acted, yet its window's title is watched: titles depend on which windows
    // are shared, not on recent action.
    sessions = {session(1, "Atelier", shared, getpid(), std::nullopt)};
    watches->syncWindowWatches();
    EXPECT_EQ(watches->titlesWatched(), std::set<std::uint32_t>{shared});

    // Heard in the order made: had the unshared window's change counted, it would wait too.
    windows->retitle(other, "Other *");
    windows->retitle(shared, "*Notes");
    // The change comes as an event from the window system, so it is awaited in real time; the
    // settling after it is counted on the test clock.
    ASSERT_TRUE(runUntil([&] { return !watches->retitlesWaiting().empty(); }));
    EXPECT_EQ(watches->retitlesWaiting(), std::set<std::uint32_t>{shared});
    // Stops 0.01 s short of the settling time, when nothing may be reported yet; the 0.02 s that
    // follow end 0.01 s past it.
    clock.advance(HostWatches::titleSettle - 0.01);
    EXPECT_TRUE(retitles.empty());
    clock.advance(0.02);
    EXPECT_EQ(retitles, (std::vector<std::set<std::uint32_t>>{{shared}}));
    EXPECT_TRUE(watches->retitlesWaiting().empty());

    // With the last session gone no title is watched any more.
    sessions.clear();
    watches->syncWindowWatches();
    EXPECT_TRUE(watches->titlesWatched().empty());
}

TEST_F(WatchesTest, AWindowShrunkOffStageIsStagedOnTheSecondCheckOnce) {
    makeWatches();
    sessions = {session(1, "Atelier", 10, 42, std::nullopt), session(1, "Atelier", 11, 42, std::nullopt)};
    shrunk = {10};
    watches->watchStage();
    watches->watchStage();  // one loop at a time
    // Checks come every 0.5 s. The first finds window 10 shrunk and does nothing yet; the second,
    // at 1 s, finds it still so and stages it. Window 11 is at full size and is left alone.
    clock.advance(0.5);
    EXPECT_TRUE(staged.empty());
    clock.advance(0.5);
    ASSERT_EQ(staged.size(), 1u);
    EXPECT_EQ(staged[0].first, 10u);
    // Staging is given the window's own size, not the 200 by 150 it is listed at.
    EXPECT_EQ(staged[0].second, (HostWatches::Size{800, 600}));
    EXPECT_EQ(countStarting("session "), 1u);
    EXPECT_TRUE(hostLines().back().ends_with(": Sketch left the stage here; staging it"));
    // Four more checks pass with window 10 still listed small, and it is not staged again.
    clock.advance(2);
    EXPECT_EQ(staged.size(), 1u);

    // With Stage Manager off the watch only sleeps, and it ends with the last session.
    stageManager = false;
    // Window 11 would now be staged by its second check if Stage Manager were on; 2 s cover that
    // and more.
    shrunk = {11};
    clock.advance(2);
    EXPECT_EQ(staged.size(), 1u);
    EXPECT_TRUE(watches->stageWatchRuns());
    sessions.clear();
    // The loop notices that the sessions are gone at its next wake, so it takes one more interval
    // to end.
    clock.advance(0.5);
    EXPECT_FALSE(watches->stageWatchRuns());
}

TEST_F(WatchesTest, AWindowsStagingIsReleasedAfterItsLastSession) {
    makeWatches();
    struct Row {
        const char* reason;
        std::vector<WatchedSession> remaining;
        std::optional<double> delay;
    };
    // Window 10 has lost a session in every row. A disconnect releases it with a delay of 20 s,
    // other reasons with none. A session on window 11 does not hold it back, but Bureau's session
    // on window 10 does, so nothing is released there.
    const std::vector<Row> rows = {
        {"the viewer disconnected", {}, 20},
        {"closed by the viewer", {}, 0},
        {"The window was closed.", {session(2, "Bureau", 11, 42, std::nullopt)}, 0},
        {"the viewer disconnected", {session(2, "Bureau", 10, 42, std::nullopt)}, std::nullopt},
    };
    for (const auto& row : rows) {
        // The ended session is already missing from the list when stopped is called, so whatever
        // is still there counts as remaining.
        sessions = row.remaining;
        released.clear();
        watches->stopped(10, row.reason, Uuid::random());
        if (row.delay) {
            // The release is asked for at once with its delay as an argument; the clock does not
            // have to move.
            ASSERT_EQ(released.size(), 1u) << row.reason;
            EXPECT_EQ(released[0], (std::pair<std::uint32_t, double>(10, *row.delay))) << row.reason;
        } else {
            EXPECT_TRUE(released.empty()) << row.reason;
        }
    }
}

}  // namespace
}  // namespace duvo::test
