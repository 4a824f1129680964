/*
 * Checks which windows a host offers to a viewer and how it brings back a window that is not on
 * screen. Some tests hand made-up content straight to the listing rules, so half points and
 * missing owners can be tried; the others open real windows through the fixture and read them back
 * from the X server. The restore tests step the manual clock, so a limit of 3 s passes in a
 * fraction of that time. Tests of what a viewer is sent count its messages before an action and
 * compare afterwards.
 */
#include "CatalogFixture.h"

#include "DuvoPlatform/Windows/HostCatalog.h"

namespace duvo::test {
namespace {

using namespace std::chrono_literals;

// Gives an on-screen, titled window on the normal layer with an owner, so that its size alone
// decides whether it is listed; tests then change the traits they want to see refused.
ShareableWindow window(std::uint32_t id, double width, double height, std::string wmClass = "org.example.Editor") {
    ShareableWindow made;
    made.id = id;
    made.pid = 1;  // a process whose program no entry starts: the WM_CLASS names the application
    made.instance = made.wmClass = std::move(wmClass);
    made.title = "Window " + std::to_string(id);
    made.width = width;
    made.height = height;
    made.onScreen = true;
    made.normalLayer = true;
    return made;
}

// The session's prefix in log lines: the first eight characters of its id, in lower case.
std::string prefixOf(const Uuid& session) {
    auto text = session.text().substr(0, 8);
    for (auto& c : text) c = char(std::tolower(static_cast<unsigned char>(c)));
    return "session " + text;
}

std::vector<std::uint32_t> ids(const std::vector<WindowInfo>& list) {
    std::vector<std::uint32_t> found;
    for (const auto& info : list) found.push_back(info.id);
    return found;
}

// The listing rules over content given whole: size, layer, owner, never-shared, place.
TEST_F(HostTest, TheListingKeepsOnlyWindowsAViewerMayOpen) {
    struct Row {
        const char* what;
        ShareableWindow window;
        bool listed;
    };
    auto offLayer = window(4, 400, 300);
    offLayer.normalLayer = false;
    // An empty class empties the instance as well, and without a process id nothing is left to
    // name an application.
    auto ownerless = window(5, 400, 300, "");
    ownerless.pid.reset();
    auto minimised = window(6, 400, 300);
    minimised.onScreen = false;
    minimised.minimized = true;
    auto elsewhere = window(7, 400, 300);
    elsewhere.onScreen = false;  // off screen for no reason the catalogue knows
    auto untitledAway = window(8, 400, 300);
    untitledAway.onScreen = false;
    untitledAway.title.clear();
    // Desktop 1 differs from the current desktop 0 set below, so this window does have a place;
    // the missing title is what keeps it out.
    untitledAway.desktop = 1;
    const std::vector<Row> rows = {
        {"exactly 100 x 60", window(1, 100, 60), true},
        {"99.5 wide", window(2, 99.5, 300), false},
        {"59.5 high", window(3, 300, 59.5), false},
        {"a dock or panel", offLayer, false},
        {"no owning application", ownerless, false},
        {"a minimised window", minimised, true},
        {"off screen without a place", elsewhere, false},
        {"untitled on another desktop", untitledAway, false},
        {"a password manager", window(9, 400, 300, "KeePassXC"), false},
        {"Duvo itself", window(10, 400, 300, "com.fenwarik.duvo"), false},
    };
    ShareableContent content;
    content.currentDesktop = 0;
    for (const auto& row : rows) content.windows.push_back(row.window);
    // The false turns Stage Manager off and the empty function gives no own sizes, so the content
    // alone decides.
    const auto list = HostController::shareableWindows(content, false, {});
    for (const auto& row : rows) {
        const bool found = std::any_of(list.begin(), list.end(), [&](const auto& w) { return w.id == row.window.id; });
        EXPECT_EQ(found, row.listed) << row.what;
    }
    const auto minimisedEntry = std::find_if(list.begin(), list.end(), [](const auto& w) { return w.id == 6; });
    ASSERT_NE(minimisedEntry, list.end());
    EXPECT_EQ(minimisedEntry->place, WindowInfo::Place::minimized);
    // No desktop entry matches this window, so its WM_CLASS serves as both the name shown and the
    // id.
    EXPECT_EQ(minimisedEntry->app, "org.example.Editor");
    EXPECT_EQ(minimisedEntry->bundleID, "org.example.Editor");
    EXPECT_EQ(list.front().place, std::nullopt);
    EXPECT_EQ(list.front().offStage, std::nullopt);
}

// Stage Manager reads off on Linux; with its state injected, a window the window server holds
// at another size than its frame is listed at its own size and marked off stage.
TEST_F(HostTest, AWindowShownShrunkIsListedAtItsOwnSizeOnlyWithStageManagerOn) {
    ShareableContent content;
    // The content holds all three at 300 x 200; the bounds below give each frame's own size, and
    // the difference between the two decides.
    content.windows = {window(1, 300, 200), window(2, 300, 200), window(3, 300, 200)};
    const HostController::Bounds bounds = [](std::uint32_t id) -> std::optional<HostController::Size> {
        if (id == 1) return HostController::Size{800, 600};      // shrunk into the strip
        if (id == 2) return HostController::Size{301.5, 201.5};  // within 2 points: on stage
        return HostController::Size{302.5, 200};                 // 2.5 points wider: off stage
    };
    const auto on = HostController::shareableWindows(content, true, bounds);
    ASSERT_EQ(on.size(), 3u);
    EXPECT_EQ(on[0].offStage, true);
    EXPECT_EQ(on[0].width, 800);
    EXPECT_EQ(on[0].height, 600);
    EXPECT_EQ(on[1].offStage, std::nullopt);
    // A difference of 1.5 counts as on stage, so the width stays the content's 300 and does not
    // become 301.5.
    EXPECT_EQ(on[1].width, 300);
    EXPECT_EQ(on[2].offStage, true);
    for (const auto& info : HostController::shareableWindows(content, false, bounds)) {
        EXPECT_EQ(info.offStage, std::nullopt);
    }
}

// A new window of an application a viewer works in may be of any size and any type but the
// desktop's, a dock's or a popup's: a modal question kept off the taskbar comes, a panel of the
// same program does not; never-shared applications stay out as in the listing.
TEST_F(CatalogTest, NewWindowsMayBeAnApplicationsOwnOfAnySizeButNeverItsPopupsOrDocks) {
    // The two flags are checked against two readings of the same windows. The 90 x 40 dialog shows
    // the difference: too small for the listing, yet followed.
    struct Row {
        const char* what;
        FixtureShape shape;
        bool listed;
        bool followed;
    };
    const std::vector<Row> rows = {
        {"document", {.width = 400, .height = 300}, true, true},
        {"modal question off the taskbar", {.width = 300, .height = 120, .type = "_NET_WM_WINDOW_TYPE_DIALOG",
                                            .skipTaskbar = true}, false, true},
        {"small dialog", {.width = 90, .height = 40, .type = "_NET_WM_WINDOW_TYPE_DIALOG"}, false, true},
        {"utility palette", {.width = 150, .height = 200, .type = "_NET_WM_WINDOW_TYPE_UTILITY"}, false, true},
        {"dock", {.width = 400, .height = 30, .type = "_NET_WM_WINDOW_TYPE_DOCK"}, false, false},
        {"managed popup menu", {.width = 200, .height = 300, .type = "_NET_WM_WINDOW_TYPE_POPUP_MENU"}, false, false},
        {"never-shared application's question", {.width = 300, .height = 120, .wmClass = "org.example.Secret",
                                                 .type = "_NET_WM_WINDOW_TYPE_DIALOG", .skipTaskbar = true},
         false, false},
    };
    QSettings().setValue("DuvoNeverShare", QStringList{"org.example.Secret"});
    std::vector<std::uint32_t> opened;
    for (const auto& row : rows) opened.push_back(windows->open(row.shape));
    const auto listed = listing();
    const auto followed = HostController::followableWindows();
    for (std::size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(find(listed, opened[i]) != nullptr, rows[i].listed) << rows[i].what;
        EXPECT_EQ(find(followed, opened[i]) != nullptr, rows[i].followed) << rows[i].what;
        if (const auto* info = find(followed, opened[i])) {
            EXPECT_EQ(info->width, rows[i].shape.width) << rows[i].what;
            EXPECT_EQ(info->bundleID, rows[i].shape.wmClass) << rows[i].what;
        }
    }
}

TEST_F(CatalogTest, TheListingReadsSizesPlacesAndNeverSharedFromTheServer) {
    // 100 by 60 is the smallest size that is listed; the next two windows miss it by one pixel, in
    // width and in height.
    const auto listed = windows->open({.width = 100, .height = 60, .title = "Smallest", .wmClass = "org.example.Editor"});
    const auto narrow = windows->open({.width = 99, .height = 300, .wmClass = "org.example.Editor"});
    const auto low = windows->open({.width = 300, .height = 59, .wmClass = "org.example.Editor"});
    const auto minimised = windows->open({.title = "Minimised one", .wmClass = "org.example.Editor"});
    windows->minimize(minimised);
    const auto away = windows->open({.title = "Far away", .wmClass = "org.example.Editor"});
    windows->toDesktop(away, 1);
    const auto dock = windows->open({.wmClass = "org.example.Panel", .type = "_NET_WM_WINDOW_TYPE_DOCK"});
    const auto secret = windows->open({.title = "Vault", .wmClass = "org.example.Secret"});
    QSettings().setValue("DuvoNeverShare", QStringList{"org.example.Secret"});

    const auto list = listing();
    ASSERT_NE(find(list, listed), nullptr);
    EXPECT_EQ(find(list, listed)->title, "Smallest");
    EXPECT_EQ(find(list, listed)->width, 100);
    EXPECT_EQ(find(list, listed)->height, 60);
    EXPECT_EQ(find(list, listed)->place, std::nullopt);
    EXPECT_TRUE(find(list, listed)->display.has_value());
    EXPECT_EQ(find(list, narrow), nullptr);
    EXPECT_EQ(find(list, low), nullptr);
    ASSERT_NE(find(list, minimised), nullptr);
    EXPECT_EQ(find(list, minimised)->place, WindowInfo::Place::minimized);
    ASSERT_NE(find(list, away), nullptr);
    EXPECT_EQ(find(list, away)->place, WindowInfo::Place::otherSpace);
    EXPECT_EQ(find(list, dock), nullptr);
    EXPECT_EQ(find(list, secret), nullptr);

    // The catalogue line names where the off-screen windows are.
    QSettings().setValue("DuvoLogCatalog", true);
    listing();
    EXPECT_TRUE(logged("catalog: Minimised: org.example.Editor; On another Space: org.example.Editor"));
}

// Cutting "a, b" at the comma gives "a" and " b"; the second keeps its space and matches no
// window, so only the first window is listed. Empty parts, as in ",,a,", match nothing either.
TEST_F(CatalogTest, ListOnlyCutsAtCommasWithoutTrimming) {
    const auto a = windows->open({.wmClass = "a"});
    const auto b = windows->open({.wmClass = "b"});
    struct Row {
        QString value;
        std::vector<std::uint32_t> listed;
    };
    for (const auto& row : std::vector<Row>{{"a, b", {a}}, {"a,b", {a, b}}, {",,a,", {a}}, {"", {}}, {",", {}}}) {
        QSettings().setValue("DuvoListOnly", row.value);
        auto found = ids(listing());
        // Leaves only the two windows opened here, so other windows on the display cannot disturb
        // the comparison. What remains is in listing order.
        std::erase_if(found, [&](auto id) { return id != a && id != b; });
        EXPECT_EQ(found, row.listed) << row.value.toStdString();
    }
    // No value and an empty value differ: without the key there is no restriction, while the empty
    // string above listed neither window.
    QSettings().remove("DuvoListOnly");
    EXPECT_EQ(HostController::listOnly(), std::nullopt);
}

// Counts what a viewer was sent of one kind.
template <typename Message>
std::size_t countOf(const TestViewer& viewer) {
    return std::size_t(std::count_if(viewer.received.begin(), viewer.received.end(),
                                     [](const Signal& s) { return s.is<Message>(); }));
}

template <typename Message>
const Message* lastOf(const TestViewer& viewer) {
    for (auto it = viewer.received.rbegin(); it != viewer.received.rend(); ++it) {
        if (const auto* found = it->as<Message>()) return found;
    }
    return nullptr;
}

TEST_F(CatalogTest, NeverSharingStoresTheIdOnceAndRefreshesEachViewerOnce) {
    makeController(testOptions());
    host->setSharing(true);
    auto first = pairViewer();
    auto second = std::make_unique<TestViewer>();
    second->name = "Bureau";
    second = pairViewer(std::move(second));
    const auto editor = windows->open({.title = "Notes", .wmClass = "org.example.Notes"});
    int changes = 0;
    QObject::connect(host.get(), &HostController::userNeverSharedNowChanged, [&] { ++changes; });

    // True once each viewer has exactly one more window list and one more application list. The
    // first viewer's counts are the baseline for both, so both must have been sent equally many
    // lists before the call. The test for equality also means that a count which has already run
    // past the mark does not pass.
    const auto refreshed = [&](std::size_t windowsBefore, std::size_t appsBefore) {
        return runUntil([&] {
            return countOf<Signal::Windows>(*first) == windowsBefore + 1 && countOf<Signal::Apps>(*first) == appsBefore + 1 &&
                   countOf<Signal::Windows>(*second) == windowsBefore + 1 &&
                   countOf<Signal::Apps>(*second) == appsBefore + 1;
        });
    };
    // The second round repeats the call with an id already stored: the viewers are refreshed
    // again, but the stored list and the change signal must stay as they were.
    for (int time = 0; time < 2; ++time) {
        const auto windowsBefore = countOf<Signal::Windows>(*first);
        const auto appsBefore = countOf<Signal::Apps>(*first);
        host->neverShare("org.example.Notes", true);
        ASSERT_TRUE(refreshed(windowsBefore, appsBefore));
        // Keeps the event loop going for a moment, so that a surplus refresh would have time to
        // arrive and be counted.
        runFor(50ms);
        EXPECT_EQ(countOf<Signal::Windows>(*first), windowsBefore + 1);
        EXPECT_EQ(countOf<Signal::Windows>(*second), windowsBefore + 1);
        EXPECT_EQ(find(lastOf<Signal::Windows>(*first)->value, editor), nullptr);
    }
    EXPECT_EQ(QSettings().value("DuvoNeverShare").toStringList(), QStringList{"org.example.Notes"});
    EXPECT_EQ(host->userNeverSharedNow(), std::vector<std::string>{"org.example.Notes"});
    EXPECT_EQ(changes, 1);
    // The log line is written for each call, unlike the change signal, so two rounds give two
    // lines and one change.
    EXPECT_EQ(countStarting("org.example.Notes: never shared"), 2u);
    // The refresh comes as host state, then windows, then applications.
    const auto& received = first->received;
    ASSERT_GE(received.size(), 3u);
    EXPECT_TRUE(received[received.size() - 3].is<Signal::HostStateMessage>());
    EXPECT_TRUE(received[received.size() - 2].is<Signal::Windows>());
    EXPECT_TRUE(received[received.size() - 1].is<Signal::Apps>());

    const auto windowsBefore = countOf<Signal::Windows>(*first);
    const auto appsBefore = countOf<Signal::Apps>(*first);
    host->neverShare("org.example.Notes", false);
    ASSERT_TRUE(refreshed(windowsBefore, appsBefore));
    EXPECT_NE(find(lastOf<Signal::Windows>(*first)->value, editor), nullptr);
    EXPECT_TRUE(QSettings().value("DuvoNeverShare").toStringList().isEmpty());
    EXPECT_TRUE(logged("org.example.Notes: shared again"));
}

TEST_F(CatalogTest, RestoringAMinimisedWindowPutsItBackOnScreen) {
    makeController(testOptions());
    const auto minimised = windows->open({.title = "Sleeping", .wmClass = "org.example.Editor"});
    windows->minimize(minimised);
    // The outer optional tells whether the callback ran, the inner one whether it brought a
    // window; an empty inner value is an answer too.
    std::optional<std::optional<ShareableWindow>> result;
    const auto session = Uuid::random();
    host->restore(minimised, WindowInfo::Place::minimized, std::int32_t(getpid()), session,
                  [&](std::optional<ShareableWindow> back) { result = back; });
    const auto prefix = prefixOf(session);
    // 31 steps of 0.1 s make 3.1 s, just past the 3 s after which restore gives up, so an answer
    // of either kind must have come.
    EXPECT_TRUE(runWithClock(clock, [&] { return result.has_value(); }, 0.1, 31));
    ASSERT_TRUE(result && *result);
    EXPECT_EQ((*result)->id, minimised);
    EXPECT_TRUE((*result)->onScreen);
    EXPECT_TRUE(windows->viewable(minimised));
    // The total of two, together with the one of each kind below, shows that nothing else was
    // logged for this session.
    EXPECT_EQ(countStarting(prefix), 2u);
    EXPECT_EQ(countStarting(prefix + ": the window is minimised; bringing it back"), 1u);
    // The text stops after "0.", so any time under one second passes.
    EXPECT_EQ(countStarting(prefix + ": on screen after 0."), 1u);
}

TEST_F(CatalogTest, AWindowOnAnotherDesktopIsMovedToTheShownOne) {
    makeController(testOptions());
    const auto away = windows->open({.title = "Elsewhere", .wmClass = "org.example.Editor"});
    windows->toDesktop(away, 1);
    std::optional<std::optional<ShareableWindow>> result;
    // The call does not say where the window should go; restore has to find the shown desktop
    // itself, which is 0 after the set-up.
    host->restore(away, WindowInfo::Place::otherSpace, std::int32_t(getpid()), Uuid::random(),
                  [&](std::optional<ShareableWindow> back) { result = back; });
    EXPECT_TRUE(runWithClock(clock, [&] { return result.has_value(); }, 0.1, 31));
    ASSERT_TRUE(result && *result);
    EXPECT_EQ((*result)->desktop, 0u);
}

TEST_F(CatalogTest, AWindowThatNeverComesBackGivesTheCloseReason) {
    makeController(testOptions());
    // Withdrawn by its own program: the window manager will not show it again.
    const auto gone = windows->open({.title = "Withdrawn", .wmClass = "org.example.Editor"});
    windows->withdraw(gone);
    std::optional<std::optional<ShareableWindow>> result;
    const auto session = Uuid::random();
    host->restore(gone, WindowInfo::Place::minimized, std::int32_t(getpid()), session,
                  [&](std::optional<ShareableWindow> back) { result = back; });
    // 29 steps reach 2.9 s, so there must be no answer yet; the 2 further steps pass 3 s and bring
    // it. Together they pin the limit from both sides.
    EXPECT_FALSE(runWithClock(clock, [&] { return result.has_value(); }, 0.1, 29));
    EXPECT_TRUE(runWithClock(clock, [&] { return result.has_value(); }, 0.1, 2));
    ASSERT_TRUE(result);
    EXPECT_EQ(*result, std::nullopt);
    EXPECT_TRUE(logged(prefixOf(session) + ": not on screen after 3 s"));
    EXPECT_EQ(HostController::notBroughtBack(WindowInfo::Place::minimized),
              "This window couldn\u2019t be brought back on this Mac (minimised).");

    // A window that no longer exists cannot even be asked for.
    windows->close(gone);
    result.reset();
    host->restore(gone, WindowInfo::Place::minimized, std::int32_t(getpid()), session,
                  [&](std::optional<ShareableWindow> back) { result = back; });
    // No clock step or event loop runs between the call and this check, so the callback must have
    // run before restore returned.
    ASSERT_TRUE(result);
    EXPECT_EQ(*result, std::nullopt);
    EXPECT_TRUE(logged(prefixOf(session) + ": couldn\u2019t ask for it"));
}

// Stage Manager reads off on Linux; bringing a window on stage is built with the raise injected.
TEST_F(CatalogTest, BringingOnStageWaitsForTheWindowsOwnSize) {
    makeController(testOptions());
    const auto id = windows->open({.width = 300, .height = 200, .title = "Strip", .wmClass = "org.example.Editor"});
    const auto content = ShareableContent::get(true);
    ASSERT_TRUE(content);
    // The entry is read from the server once and used for each row; only the own size given beside
    // it and the answer of the raise vary.
    const auto window = *std::find_if(content->windows.begin(), content->windows.end(),
                                      [&](const auto& w) { return w.id == id; });
    struct Row {
        const char* what;
        HostController::Size own;
        bool raised;
        bool onStage;
        std::string line;
    };
    // The rows vary how far the own size lies from the window's 300 x 200. A size of 0 by 0 leaves
    // nothing to wait for, 1.5 is within the tolerance, and 2.5 is not, so that row uses up the 3
    // s. In the last row the size fits, and the refused raise alone decides.
    const std::vector<Row> rows = {
        {"no own size", {0, 0}, true, true, "Editor on stage after 0.10 s"},
        {"1.5 points short", {301.5, 201.5}, true, true, "Editor on stage after 0.10 s"},
        {"2.5 points short", {302.5, 200}, true, false, "Editor didn\u2019t come on stage (waited 3 s)"},
        {"refused", {300, 200}, false, false, "Editor didn\u2019t come on stage (Accessibility refused)"},
    };
    for (const auto& row : rows) {
        std::optional<std::optional<ShareableWindow>> result;
        std::vector<std::pair<std::int32_t, std::string>> raises;
        const auto session = Uuid::random();
        host->bringOnStage(
            window, "Editor", row.own, session,
            [&](std::int32_t pid, const std::string& title) {
                raises.emplace_back(pid, title);
                return row.raised;
            },
            [&](std::optional<ShareableWindow> found) { result = found; });
        ASSERT_TRUE(runWithClock(clock, [&] { return result.has_value(); }, 0.1, 31)) << row.what;
        EXPECT_EQ(result->has_value(), row.onStage) << row.what;
        // One raise for each row, refused or not, with the window's own process and title.
        EXPECT_EQ(raises, (std::vector<std::pair<std::int32_t, std::string>>{{std::int32_t(getpid()), "Strip"}}))
            << row.what;
        EXPECT_TRUE(logged(prefixOf(session) + ": Editor is off stage; bringing it on stage")) << row.what;
        EXPECT_EQ(hostLines().back(), prefixOf(session) + ": " + row.line) << row.what;
    }
}

// The window list is read aside: while one reading runs the host answers other messages, and
// the requests that came meanwhile are answered together from the next reading.
TEST_F(CatalogTest, WindowListsAreReadAsideAndRequestsMeanwhileShareTheNextReading) {
    using Reading = std::function<std::function<void()>()>;
    // A reading has two stages: the outer function reads and gives back a second one that delivers
    // the result. Queued here, neither runs until the test calls for it.
    auto readings = std::make_shared<std::vector<Reading>>();
    auto options = testOptions();
    options.readOffMain = [readings](Reading reading) { readings->push_back(std::move(reading)); };
    makeController(options);
    const auto answer = [&] {
        // The queue is emptied before anything runs, so a reading asked for while these are
        // delivered waits for the next call and cannot disturb the loop over them.
        auto taken = std::exchange(*readings, {});
        for (auto& reading : taken) reading()();
        return taken.size();
    };
    // The first reading of the machine's state, asked for at the start.
    answer();
    host->setSharing(true);
    auto viewer = pairViewer();
    const auto pongs = [&] { return countOf<Signal::ClockPong>(*viewer); };
    // A ping serves as a marker: once its pong is back, the host has worked through the messages
    // sent before it on this connection.
    viewer->connection->send(Signal::ClockPing{1});
    ASSERT_TRUE(runUntil([&] { return pongs() == 1; }));
    const auto before = countOf<Signal::Windows>(*viewer);

    for (int asked = 0; asked < 3; ++asked) viewer->connection->send(Signal::ListWindows{});
    viewer->connection->send(Signal::ClockPing{2});
    ASSERT_TRUE(runUntil([&] { return pongs() == 2; }));
    // The ping went out after the three requests, and its pong is here while no window list is, so
    // the pending reading did not hold up the host.
    EXPECT_EQ(countOf<Signal::Windows>(*viewer), before);

    // The first request started a reading alone; the two that came during it share a second, which
    // is queued only when the first is delivered. A third round therefore finds nothing left.
    EXPECT_EQ(answer(), 1u);
    EXPECT_EQ(answer(), 1u);
    EXPECT_EQ(answer(), 0u);
    viewer->connection->send(Signal::ClockPing{3});
    ASSERT_TRUE(runUntil([&] { return pongs() == 3; }));
    // Three requests, two answers: one for the first, one shared by the other two.
    EXPECT_EQ(countOf<Signal::Windows>(*viewer), before + 2);
}

}  // namespace
}  // namespace duvo::test
