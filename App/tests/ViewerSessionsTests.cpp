// Opening, keeping, restoring and replacing remote windows, the start-up open request and the
// per-host lists, on the controller with window sessions that record what they are told.

#include "ViewerFixture.h"

#include "App/Viewer/AppIcons.h"
#include "DuvoKit/Clipboard/ClipboardTransfer.h"
#include "DuvoKit/Protocol/SessionEnd.h"

#include <QBuffer>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QImage>
#include <QSettings>

#include <cstdlib>
#include <filesystem>

namespace duvo::test {
namespace {

using namespace std::chrono_literals;

// A window session as `open` makes it, recording its starts, moves and view-only changes; its
// window closing reports back as a real one does.
class OpenedSession : public FakeSession {
public:
    explicit OpenedSession(ViewerController::Opening given) : opening(std::move(given)) {}

    void start() override { calls.push_back("start"); }
    bool setViewOnly(bool value) override {
        const bool changed = viewOnly != value;
        viewOnly = value;
        calls.push_back(value ? "viewOnly" : "usable");
        return changed;
    }
    void setLocked(bool locked, std::function<void()> unlock) override {
        calls.push_back(locked ? "locked" : "unlocked");
        unlockAction = std::move(unlock);
    }
    std::optional<Point> topLeft() const override { return hasWindow() ? std::optional(corner) : std::nullopt; }
    void moveTo(Point to) override {
        corner = to;
        calls.push_back("moved");
    }
    void front() override { calls.push_back("front"); }
    void close() override { calls.push_back("close"); }
    void stop(const std::string& reason) override {
        const bool had = hasWindow();
        FakeSession::stop(reason);
        if (had && onWindowClosed) onWindowClosed();
    }
    bool stoppedWith(const std::string& reason) const {
        return std::find(calls.begin(), calls.end(), "stop " + reason) != calls.end();
    }
    bool pictured() const override { return shown; }

    ViewerController::Opening opening;
    // Its media showed a picture.
    bool shown = false;
    Point corner;
    std::function<void()> unlockAction;
};

class SessionsTest : public ViewerTest {
protected:
    void SetUp() override {
        ViewerTest::SetUp();
        viewer::AppIcons::forgetRun();
        host = &startHost();
        knownTo(*host);
        makeViewer(sessionOptions());
        viewer->update({nearbyHost(*host)});
        link = authenticatedLink();
        ASSERT_TRUE(link);
    }
    void TearDown() override {
        link.reset();
        opened.clear();
        ViewerTest::TearDown();
    }

    ViewerController::Options sessionOptions() {
        auto options = testOptions();
        options.makeSession = [this](ViewerController::Opening opening) {
            auto session = std::make_shared<OpenedSession>(std::move(opening));
            opened.push_back(session);
            return session;
        };
        options.clipboardCount = [this] { return clipboardCount; };
        options.readClipboard = [this](auto done) {
            ++clipboardReads;
            done(clipboardItems);
        };
        options.arguments = arguments;
        options.openURL = [this](const std::string& url) {
            openedURLs.push_back(url);
            return urlHandled;
        };
        return options;
    }
    // A viewer made again with the current `arguments`, on the same host.
    void remakeWithArguments(std::vector<std::string> given) {
        arguments = std::move(given);
        link.reset();
        viewer->shutdown();
        makeViewer(sessionOptions());
        viewer->update({nearbyHost(*host)});
        link = authenticatedLink();
        ASSERT_TRUE(link);
    }

    template <class Case>
    std::vector<Case> sent(std::chrono::milliseconds wait = 50ms) {
        runFor(wait);
        std::vector<Case> found;
        for (const auto& message : host->received) {
            if (const auto* one = message.as<Case>()) found.push_back(*one);
        }
        return found;
    }
    void windows(std::vector<WindowInfo> list) { viewer->serve(Signal::Windows{std::move(list)}, link); }
    // Time passes with the host answering, as a live host does: a silent one loses its link.
    void answeringFor(int seconds) {
        for (int second = 0; second < seconds; ++second) {
            viewer->receive(Signal::ClockPong{0, 0}, link);
            clock.advance(1);
        }
    }
    void state(HostState value) { viewer->serve(Signal::HostStateMessage{std::move(value)}, link); }
    std::shared_ptr<OpenedSession> sessionOf(std::uint32_t window) const {
        for (const auto& session : opened) {
            if (session->window.id == window) return session;
        }
        return nullptr;
    }
    std::shared_ptr<OpenedSession> openWindow(const WindowInfo& window) {
        viewer->open(window, link);
        return opened.back();
    }
    // Input to the window's application, the action after which it may open another.
    void actOn(const std::shared_ptr<OpenedSession>& session) {
        session->opening.send(Signal::Input{session->id, {}});
    }

    TestHost* host = nullptr;
    std::shared_ptr<HostLink> link;
    std::vector<std::shared_ptr<OpenedSession>> opened;
    std::int64_t clipboardCount = 1;
    int clipboardReads = 0;
    std::optional<std::vector<ClipboardItem>> clipboardItems =
        std::vector<ClipboardItem>{{"public.utf8-plain-text", Bytes{'h', 'i'}}};
    std::vector<std::string> arguments{"duvo"};
    std::vector<std::string> openedURLs;
    bool urlHandled = true;
};

const WindowInfo notes{11, "Notes", "com.example.Notes", "Groceries", 800, 600};
const WindowInfo notesOther{12, "Notes", "com.example.Notes", "Ideas", 1200, 900};
const WindowInfo mail{21, "Mail", "com.example.Mail", "Inbox", 1000, 700};

// Opening ------------------------------------------------------------------------------------------

TEST_F(SessionsTest, OpeningAsksTheHostStartsTheWindowAndTracksItAsOpen) {
    const auto session = openWindow(notes);
    EXPECT_EQ(session->calls, (std::vector<std::string>{"start"}));  // no state yet: not view only
    EXPECT_EQ(session->opening.host, "Studio");
    EXPECT_EQ(session->opening.clock, link->clock);
    const auto opens = sent<Signal::Open>();
    ASSERT_EQ(opens.size(), 1u);
    EXPECT_EQ(opens[0].session, session->id);
    EXPECT_EQ(opens[0].window, 11u);
    EXPECT_EQ(viewer->openWindows().at("Studio"), (std::set<std::uint32_t>{11}));
    // Opening it again without restoring makes a second session of its own.
    const auto second = openWindow(notes);
    EXPECT_NE(second->id, session->id);
}

TEST_F(SessionsTest, AWindowOfAHostThatDeniesControlOpensViewOnly) {
    HostState denied;
    denied.accessibility = true;
    state(denied);
    EXPECT_EQ(openWindow(notes)->calls, (std::vector<std::string>{"start", "viewOnly"}));
}

TEST_F(SessionsTest, OpenForSecondsClosesAfterThemNamingTheWholeSeconds) {
    viewer->open(notes, link, 2.7);
    const auto session = opened.back();
    clock.advance(2.6);
    EXPECT_FALSE(session->stoppedWith("2 s are over"));
    clock.advance(0.1);
    EXPECT_TRUE(session->stoppedWith("2 s are over"));
    const auto closes = sent<Signal::Close>();
    ASSERT_EQ(closes.size(), 1u);
    EXPECT_EQ(closes[0].session, session->id);
    EXPECT_FALSE(closes[0].reason);
    EXPECT_TRUE(viewer->openWindows().at("Studio").empty());
}

TEST_F(SessionsTest, ASessionEndingHereTellsTheHostWithoutItsReason) {
    const auto session = openWindow(notes);
    session->opening.onEnded("closed on the viewer");
    EXPECT_TRUE(session->stoppedWith("closed on the viewer"));
    const auto closes = sent<Signal::Close>();
    ASSERT_EQ(closes.size(), 1u);
    EXPECT_FALSE(closes[0].reason);
    // A second end of the same session changes nothing.
    session->opening.onEnded("again");
    EXPECT_EQ(sent<Signal::Close>().size(), 1u);
}

TEST_F(SessionsTest, TheClipboardGoesOncePerChangeAndNeverBackToWhereItCameFrom) {
    const auto session = openWindow(notes);
    session->opening.onFront();
    EXPECT_EQ(clipboardReads, 0);  // the host has not allowed the clipboard
    HostState allowed;
    allowed.clipboard = true;
    state(allowed);
    session->opening.onFront();
    session->opening.onFront();
    EXPECT_EQ(clipboardReads, 1);
    EXPECT_EQ(sent<Signal::Clipboard>().size(), 1u);
    clipboardCount = 2;
    session->opening.onFront();
    EXPECT_EQ(clipboardReads, 2);
    // Contents the host just sent are this host's own: not sent back.
    const std::vector<ClipboardItem> items{{"public.utf8-plain-text", Bytes{'o', 'k'}}};
    const auto parts = *ClipboardTransfer::parts(items);
    viewer->serve(Signal::Clipboard{Uuid::random(), 0, 1, parts[0]}, link);
    clipboardCount = viewer->clipboardSent().at("Studio");
    session->opening.onFront();
    EXPECT_EQ(clipboardReads, 2);
    // Nothing that may be sent: read once for that change, and logged.
    clipboardCount = 99;
    clipboardItems.reset();
    session->opening.onFront();
    session->opening.onFront();
    EXPECT_EQ(clipboardReads, 3);
    EXPECT_EQ(countStarting("Studio’s window in front: the clipboard here has nothing to send"), 1u);
    EXPECT_EQ(sent<Signal::Clipboard>().size(), 2u);
}

// Media ending while the link lives ------------------------------------------------------------------

// A window whose media ends while its host is still linked: by its own transport, or by the
// host closing the session without a reason. It is asked for again when its media showed a
// picture, waits for the next link when only an earlier session's did, and ends otherwise.
enum class AfterMediaEnd { askedAgain, keptForNextLink, closed };

struct MediaEndRow {
    std::string name;
    bool pictured;
    bool reopened;
    bool byHost;
    AfterMediaEnd after;
};

class MediaEndTable : public SessionsTest, public ::testing::WithParamInterface<MediaEndRow> {};

TEST_P(MediaEndTable, AWindowOutlivesItsMediaWhileTheLinkLives) {
    const auto& row = GetParam();
    const auto old = openWindow(notes);
    old->shown = row.pictured;
    old->reopened = row.reopened;
    const auto closesBefore = sent<Signal::Close>().size();
    if (row.byHost) {
        viewer->serve(Signal::Close{old->id, std::nullopt}, link);
    } else {
        old->opening.onMediaEnded("media connection failed");
    }
    const auto closes = sent<Signal::Close>();
    // The host hears of an end here, never of one it made itself.
    EXPECT_EQ(closes.size() - closesBefore, row.byHost ? 0u : 1u);
    if (!row.byHost) {
        EXPECT_EQ(closes.back().session, old->id);
    }
    EXPECT_FALSE(link->sessions.contains(old->id));
    const bool lost = std::find(old->calls.begin(), old->calls.end(), "lost") != old->calls.end();
    switch (row.after) {
        case AfterMediaEnd::askedAgain: {
            ASSERT_EQ(opened.size(), 2u);
            const auto again = opened.back();
            EXPECT_EQ(again->opening.reusing, old);
            EXPECT_EQ(again->window, notes);
            EXPECT_TRUE(again->reopened);
            const auto opens = sent<Signal::Open>();
            ASSERT_EQ(opens.size(), 2u);
            EXPECT_EQ(opens[1].session, again->id);
            EXPECT_EQ(opens[1].window, notes.id);
            EXPECT_TRUE(lost);
            EXPECT_FALSE(old->stoppedWith("media connection failed") || old->stoppedWith("closed by the host"));
            EXPECT_EQ(viewer->openWindows().at("Studio"), (std::set<std::uint32_t>{11}));
            EXPECT_EQ(viewer->detachedCount(), 0u);
            break;
        }
        case AfterMediaEnd::keptForNextLink:
            EXPECT_EQ(opened.size(), 1u);
            EXPECT_TRUE(lost);
            EXPECT_TRUE(old->restorable);
            EXPECT_EQ(viewer->detachedCount(), 1u);
            EXPECT_TRUE(old->hasWindow());
            break;
        case AfterMediaEnd::closed:
            EXPECT_EQ(opened.size(), 1u);
            EXPECT_TRUE(old->stoppedWith(row.byHost ? "closed by the host" : "media connection failed"));
            EXPECT_EQ(viewer->detachedCount(), 0u);
            break;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Rows, MediaEndTable,
    ::testing::Values(MediaEndRow{"PicturedHere", true, false, false, AfterMediaEnd::askedAgain},
                      MediaEndRow{"PicturedByTheHost", true, false, true, AfterMediaEnd::askedAgain},
                      MediaEndRow{"ReopenedAndPictured", true, true, false, AfterMediaEnd::askedAgain},
                      MediaEndRow{"ReopenedWithoutPictureHere", false, true, false, AfterMediaEnd::keptForNextLink},
                      MediaEndRow{"ReopenedWithoutPictureByTheHost", false, true, true, AfterMediaEnd::keptForNextLink},
                      MediaEndRow{"NeverPicturedHere", false, false, false, AfterMediaEnd::closed},
                      MediaEndRow{"NeverPicturedByTheHost", false, false, true, AfterMediaEnd::closed}),
    [](const auto& row) { return row.param.name; });

// A window asked for again that stalls once more before its first picture is not asked for in
// a loop; the link ending then keeps it, and the next link restores it.
TEST_F(SessionsTest, AWindowAskedForAgainWaitsForTheNextLinkWhenItsMediaFailsAgain) {
    const auto old = openWindow(notes);
    old->shown = true;
    old->opening.onMediaEnded("media connection failed");
    ASSERT_EQ(opened.size(), 2u);
    const auto again = opened.back();
    again->opening.onMediaEnded("media connection failed");
    EXPECT_EQ(opened.size(), 2u);
    EXPECT_EQ(viewer->detachedCount(), 1u);
    link->connection->close("network gone");
    clock.advance(2);
    link = authenticatedLink();
    ASSERT_TRUE(link);
    windows({notes});
    ASSERT_EQ(opened.size(), 3u);
    EXPECT_EQ(opened.back()->opening.reusing, again);
}

// While its host is silent a window whose media ended does not ask for it: a session made then
// may be given no path to the host (an interface that is down offers none) and fail long after
// the host is back. It asks the moment the host is heard again, before the next liveness check,
// and only once.
TEST_F(SessionsTest, AWindowWhoseMediaEndsWhileItsHostIsSilentAsksAgainTheMomentTheHostIsHeard) {
    const auto old = openWindow(notes);
    old->shown = true;
    clock.advance(3);
    old->opening.onMediaEnded("media connection failed");
    clock.advance(5);
    EXPECT_EQ(opened.size(), 1u);
    EXPECT_EQ(sent<Signal::Open>().size(), 1u);
    EXPECT_TRUE(old->hasWindow());
    EXPECT_EQ(viewer->detachedCount(), 1u);

    viewer->receive(Signal::ClockPong{0, 0}, link);
    ASSERT_EQ(opened.size(), 2u);
    const auto again = opened.back();
    EXPECT_EQ(again->opening.reusing, old);
    const auto opens = sent<Signal::Open>();
    ASSERT_EQ(opens.size(), 2u);
    EXPECT_EQ(opens[1].session, again->id);
    EXPECT_EQ(viewer->detachedCount(), 0u);
    EXPECT_EQ(countStarting("Studio is heard again after 8.0 s"), 1u);
    viewer->receive(Signal::ClockPong{0, 0}, link);
    clock.advance(1);
    EXPECT_EQ(opened.size(), 2u);
}

// A window waiting out its back-off after a session showed no picture asks no sooner than it
// would while the host answers, but a back-off that ends while the host is silent waits for it
// to be heard; and the host heard after a silence cuts a longer back-off short.
TEST_F(SessionsTest, ABackOffEndingWhileTheHostIsSilentWaitsUntilItIsHeard) {
    const auto old = openWindow(notes);
    old->shown = true;
    old->opening.onMediaEnded("media connection failed");
    ASSERT_EQ(opened.size(), 2u);
    opened.back()->opening.onMediaEnded("media connection failed");
    answeringFor(1);
    ASSERT_EQ(opened.size(), 3u);
    opened.back()->opening.onMediaEnded("media connection failed");
    // Asked again in 2 s: the host says nothing meanwhile, and for a while after.
    clock.advance(3);
    EXPECT_EQ(opened.size(), 3u);
    viewer->receive(Signal::ClockPong{0, 0}, link);
    ASSERT_EQ(opened.size(), 4u);
    EXPECT_EQ(opened.back()->opening.reusing, opened[2]);

    // Its next back-off is 4 s; the host is silent 2 s of them and then heard.
    opened.back()->opening.onMediaEnded("media connection failed");
    clock.advance(2);
    EXPECT_EQ(opened.size(), 4u);
    viewer->receive(Signal::ClockPong{0, 0}, link);
    ASSERT_EQ(opened.size(), 5u);
    EXPECT_EQ(opened.back()->opening.reusing, opened[3]);
    // The back-off's own end asks nothing more.
    answeringFor(3);
    EXPECT_EQ(opened.size(), 5u);
}

// Keeping and restoring ---------------------------------------------------------------------------

// What the host's first list after a reconnect gives a kept window: the same window, the same
// application's window of that title, the application's only window, or nothing.
struct RestoreRow {
    std::string name;
    WindowInfo kept;
    std::vector<WindowInfo> list;
    std::optional<std::uint32_t> restoredAs;
};

class RestoreTable : public SessionsTest, public ::testing::WithParamInterface<RestoreRow> {};

TEST_P(RestoreTable, AKeptWindowFindsItsPlaceInTheNewList) {
    const auto& row = GetParam();
    const auto old = openWindow(row.kept);
    link->connection->close("network gone");
    EXPECT_TRUE(old->restorable);
    EXPECT_NE(std::find(old->calls.begin(), old->calls.end(), "lost"), old->calls.end());
    clock.advance(2);
    link = authenticatedLink();
    ASSERT_TRUE(link);
    EXPECT_EQ(sent<Signal::ListWindows>().size(), 1u);  // asked at once: a window waits for it
    windows(row.list);
    if (!row.restoredAs) {
        EXPECT_EQ(opened.size(), 1u);
        EXPECT_TRUE(logged(row.kept.app + " “" + row.kept.title + "” isn't on Studio any more: its window stays offline"));
        EXPECT_EQ(viewer->detachedCount(), 1u);
        return;
    }
    ASSERT_EQ(opened.size(), 2u);
    EXPECT_EQ(opened.back()->window.id, *row.restoredAs);
    EXPECT_EQ(opened.back()->opening.reusing, old);
    EXPECT_EQ(viewer->detachedCount(), 0u);
    EXPECT_EQ(countStarting("restoring "), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, RestoreTable,
    ::testing::Values(
        RestoreRow{"SameId", notes, {mail, notesOther, notes}, 11},
        RestoreRow{"SameTitleNewId", notes, {notesOther, WindowInfo{40, "Notes", "com.example.Notes", "Groceries", 1, 1}}, 40},
        RestoreRow{"OnlyWindowOfTheApp", notes, {mail, WindowInfo{41, "Notes", "com.example.Notes", "Renamed", 1, 1}}, 41},
        RestoreRow{"TwoWindowsNeitherMatching", notes,
                   {WindowInfo{41, "Notes", "com.example.Notes", "A", 1, 1}, WindowInfo{42, "Notes", "com.example.Notes", "B", 1, 1}},
                   std::nullopt},
        RestoreRow{"GoneFromTheHost", notes, {mail}, std::nullopt},
        // A restarted host gave the kept window's number to another application.
        RestoreRow{"ReusedIdOfAnotherApp", notes, {WindowInfo{11, "Mail", "com.example.Mail", "Groceries", 1, 1}},
                   std::nullopt}),
    [](const auto& row) { return row.param.name; });

TEST_F(SessionsTest, KeptWindowsComeBackOnlyOntoTheHostWithTheirCertificate) {
    const auto old = openWindow(notes);
    link->connection->close("network gone");
    host = nullptr;
    link.reset();
    // Another Mac under the same name and service.
    testHosts.clear();
    host = &startHost(otherIdentity());
    knownTo(*host);
    ASSERT_TRUE(viewer->save(storedHosts()));
    viewer->update({nearbyHost(*host)});
    clock.advance(2);
    link = authenticatedLink();
    ASSERT_TRUE(link);
    EXPECT_TRUE(sent<Signal::ListWindows>().empty());
    windows({notes});
    EXPECT_EQ(opened.size(), 1u);
    EXPECT_EQ(viewer->detachedCount(), 1u);
}

TEST_F(SessionsTest, AKeptWindowClosedHereIsNotRestored) {
    const auto old = openWindow(notes);
    link->connection->close("network gone");
    old->stop("closed on the viewer");
    EXPECT_EQ(viewer->detachedCount(), 0u);
    clock.advance(2);
    link = authenticatedLink();
    windows({notes});
    EXPECT_EQ(opened.size(), 1u);
}

// Replacing ---------------------------------------------------------------------------------------

struct ReplaceRow {
    std::string name;
    bool newFirst;
    double apart;
    bool replaced;
};

class ReplaceTable : public SessionsTest, public ::testing::WithParamInterface<ReplaceRow> {};

TEST_P(ReplaceTable, ANewWindowTakesTheClosedOnesPlaceWithinThreeSeconds) {
    const auto& row = GetParam();
    const auto old = openWindow(notes);
    old->corner = {300, 200};
    actOn(old);
    const auto closeOld = [&] { viewer->serve(Signal::Close{old->id, std::string(SessionEnd::windowClosed)}, link); };
    const auto announce = [&] { viewer->serve(Signal::NewWindow{notesOther}, link); };
    if (row.newFirst) {
        announce();
        clock.advance(row.apart);
        closeOld();
    } else {
        closeOld();
        clock.advance(row.apart);
        announce();
    }
    const auto replacement = sessionOf(12);
    ASSERT_TRUE(replacement);
    if (row.replaced) {
        EXPECT_TRUE(old->stoppedWith("replaced by “Ideas”"));
        EXPECT_EQ(replacement->corner, (LinkSession::Point{300, 200}));
        EXPECT_EQ(viewer->detachedCount(), 0u);
    } else {
        EXPECT_FALSE(old->stoppedWith("replaced by “Ideas”"));
        EXPECT_NE(std::find(old->calls.begin(), old->calls.end(), "closedOnHost"), old->calls.end());
        EXPECT_EQ(std::count(replacement->calls.begin(), replacement->calls.end(), "moved"), 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Rows, ReplaceTable,
                         ::testing::Values(ReplaceRow{"CloseThenNewAt2_9", false, 2.9, true},
                                           ReplaceRow{"CloseThenNewAt3_1", false, 3.1, false},
                                           ReplaceRow{"NewThenCloseAt2_9", true, 2.9, true},
                                           ReplaceRow{"NewThenCloseAt3_1", true, 3.1, false}),
                         [](const auto& row) { return row.param.name; });

TEST_F(SessionsTest, TheHostOpensNoWindowHereUnasked) {
    // No window of that application here.
    viewer->serve(Signal::NewWindow{mail}, link);
    // A window of it, but no action here.
    const auto session = openWindow(notes);
    viewer->serve(Signal::NewWindow{notesOther}, link);
    EXPECT_EQ(opened.size(), 1u);
    EXPECT_EQ(countStarting("new window of "), 2u);
    // An action long ago does not count.
    actOn(session);
    clock.advance(10.5);
    viewer->serve(Signal::NewWindow{notesOther}, link);
    EXPECT_EQ(opened.size(), 1u);
    // After a fresh action it opens; one already open opens nothing more.
    actOn(session);
    viewer->serve(Signal::NewWindow{notesOther}, link);
    viewer->serve(Signal::NewWindow{notesOther}, link);
    EXPECT_EQ(opened.size(), 2u);
    // Never more than a few windows of one host.
    for (std::uint32_t id = 100; id < 110; ++id) {
        viewer->serve(Signal::NewWindow{WindowInfo{id, "Notes", "com.example.Notes", "More", 10, 10}}, link);
    }
    EXPECT_EQ(link->sessions.size(), ViewerController::hostOpenedLimit);
}

TEST_F(SessionsTest, AMenuItemPickedHereLetsTheWindowItOpensComeHere) {
    const auto session = openWindow(notes);
    // File ▸ New Window picked in the window's relayed menus, long after the last click in it.
    actOn(session);
    clock.advance(30);
    session->opening.send(Signal::PickMenu{session->id, {0, 1}, "New Window"});
    viewer->serve(Signal::NewWindow{notesOther}, link);
    EXPECT_EQ(opened.size(), 2u);
}

// The start-up open request -----------------------------------------------------------------------

TEST_F(SessionsTest, TheStartUpRequestRetriesTenTimesAndStillOpensFromALaterList) {
    viewer->setOpenOnConnect(ViewerController::OpenRequest{"com.example.Notes", 20});
    for (int list = 1; list <= 11; ++list) {
        windows({mail});
        clock.advance(1);
    }
    // The ten asks cross the link however long a busy machine takes; no eleventh follows.
    EXPECT_TRUE(runUntil([&] { return sent<Signal::ListWindows>(0ms).size() >= 10u; }));
    EXPECT_EQ(sent<Signal::ListWindows>().size(), 10u);
    EXPECT_EQ(viewer->openTries(), 11);
    EXPECT_TRUE(opened.empty());
    windows({mail, notes, notesOther});
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0]->window.id, 12u);  // the largest
    EXPECT_FALSE(viewer->openOnConnect());
    answeringFor(20);
    EXPECT_TRUE(opened[0]->stoppedWith("20 s are over"));
}

struct StartUpRow {
    std::string name;
    std::vector<std::string> arguments;
    std::string bundles;
    std::vector<std::uint32_t> opens;
    std::vector<std::string> firstStops;  // after 5 s, of the first window
};

class StartUpTable : public SessionsTest, public ::testing::WithParamInterface<StartUpRow> {};

TEST_P(StartUpTable, OpensTheChosenWindowsForTheirSeconds) {
    const auto& row = GetParam();
    remakeWithArguments(row.arguments);
    viewer->setOpenOnConnect(ViewerController::OpenRequest{row.bundles, 9});
    windows({notes, mail, notesOther});
    std::vector<std::uint32_t> ids;
    for (const auto& session : opened) ids.push_back(session->window.id);
    EXPECT_EQ(ids, row.opens);
    clock.advance(5);
    ASSERT_FALSE(opened.empty());
    EXPECT_EQ(opened[0]->stoppedWith("5 s are over"), !row.firstStops.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Rows, StartUpTable,
    ::testing::Values(StartUpRow{"LargestOfEachInOrder", {"duvo"}, "com.example.Mail,,com.example.Notes", {21, 12}, {}},
                      StartUpRow{"AllOfBoth", {"duvo", "--open-all"}, "com.example.Notes,com.example.Mail", {11, 12, 21}, {}},
                      StartUpRow{"FirstClosesEarlier", {"duvo", "--close-first-after", "5"}, "com.example.Notes", {12}, {"5"}},
                      StartUpRow{"CloseFirstAfterWithoutNumber", {"duvo", "--close-first-after", "--open-all"},
                                 "com.example.Notes", {11, 12}, {}}),
    [](const auto& row) { return row.param.name; });

TEST_F(SessionsTest, OpenAgainFrontsTheFirstWindowAfterSixSeconds) {
    remakeWithArguments({"duvo", "--open-again"});
    viewer->setOpenOnConnect(ViewerController::OpenRequest{"com.example.Mail", 20});
    windows({mail});
    ASSERT_EQ(opened.size(), 1u);
    clock.advance(6);
    EXPECT_NE(std::find(opened[0]->calls.begin(), opened[0]->calls.end(), "front"), opened[0]->calls.end());
    EXPECT_EQ(opened.size(), 1u);
}

// Lists ---------------------------------------------------------------------------------------------

TEST_F(SessionsTest, WatchersStartOneRoundAtOnceAndThePollStopsWithTheLast) {
    viewer->watchWindows(true);
    EXPECT_EQ(sent<Signal::ListWindows>().size(), 1u);
    clock.advance(3);
    EXPECT_EQ(sent<Signal::ListWindows>().size(), 2u);
    viewer->watchWindows(true);
    EXPECT_EQ(sent<Signal::ListWindows>().size(), 3u);
    viewer->watchWindows(false);
    EXPECT_EQ(sent<Signal::ListWindows>().size(), 4u);
    EXPECT_EQ(viewer->watchers(), 1);
    viewer->watchWindows(false);
    viewer->watchWindows(false);
    EXPECT_EQ(viewer->watchers(), 0);
    clock.advance(10);
    EXPECT_EQ(sent<Signal::ListWindows>().size(), 4u);
}

TEST_F(SessionsTest, WindowListsAreStoredOnceAndBadOnesRefusedWhole) {
    int changes = 0;
    QObject::connect(viewer.get(), &ViewerController::windowListsChanged, [&] { ++changes; });
    windows({notes, mail});
    windows({notes, mail});
    EXPECT_EQ(changes, 1);
    windows({notes, mail, notes});
    std::vector<WindowInfo> many;
    for (std::uint32_t id = 0; id < 10'000; ++id) many.push_back(WindowInfo{id, "A", "a.b", "t", 1, 1});
    windows(many);
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(viewer->windowLists().at("Studio").size(), 2u);
    EXPECT_EQ(countStarting("Studio: a window list naming window 11 twice refused"), 1u);
    EXPECT_EQ(countStarting("Studio: a list of 10000 windows refused"), 1u);
}

TEST_F(SessionsTest, AppListsAskForMissingIconsOnceAndOnlyAskedIconsArrive) {
    const std::vector<AppInfo> apps{AppInfo{"com.example.Remote", "Remote"}};
    viewer->serve(Signal::Apps{apps}, link);
    viewer->serve(Signal::Apps{apps}, link);
    const auto asked = sent<Signal::IconsWanted>();
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].bundleIDs, (std::vector<std::string>{"com.example.Remote"}));
    EXPECT_EQ(countStarting("Studio: 1 apps can be opened"), 1u);
    viewer->serve(Signal::Apps{{}}, link);
    viewer->serve(Signal::Apps{{}}, link);
    EXPECT_EQ(countStarting("Studio: 0 apps can be opened"), 1u);
    EXPECT_EQ(sent<Signal::IconsWanted>().size(), 1u);

    QImage picture(128, 128, QImage::Format_ARGB32);
    picture.fill(Qt::blue);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    picture.save(&buffer, "PNG");
    const Bytes png(bytes.begin(), bytes.end());
    viewer->serve(Signal::AppIcon{"com.example.Unasked", png}, link);
    EXPECT_EQ(viewer->iconsArrived(), 0);
    viewer->serve(Signal::AppIcon{"com.example.Remote", png}, link);
    EXPECT_EQ(viewer->iconsArrived(), 1);
    EXPECT_TRUE(viewer::AppIcons::sent("com.example.Remote"));
}

TEST_F(SessionsTest, PickerOpenFrontsOpenWindowsAndSkipsUnknownOnes) {
    windows({notes, mail});
    viewer->open(std::vector<std::uint32_t>{11, 99}, "Studio");
    ASSERT_EQ(opened.size(), 1u);
    viewer->open(std::vector<std::uint32_t>{11}, "Studio");
    EXPECT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0]->calls.back(), "front");
    EXPECT_EQ(sent<Signal::Open>().size(), 1u);
}

TEST_F(SessionsTest, HostStateMakesWindowsViewOnlyAndLockedOnceItChanges) {
    const auto session = openWindow(notes);
    HostState state;
    state.control = true;
    state.locked = true;
    this->state(state);
    this->state(state);
    EXPECT_EQ(session->calls, (std::vector<std::string>{"start", "locked", "viewOnly"}));
    EXPECT_EQ(countStarting("window “Groceries”: view only"), 1u);
    state.accessibility = true;
    state.locked = false;
    this->state(state);
    EXPECT_EQ(countStarting("window “Groceries”: can be used"), 1u);
}

// A locked host's windows get an unlock only while the host names itself for one, which it
// does where it serves VNC; the unlock opens the link's address.
TEST_F(SessionsTest, ALockedWindowUnlocksOnlyWhereTheHostServesVNC) {
    const auto session = openWindow(notes);
    HostState state;
    state.locked = true;
    this->state(state);
    EXPECT_FALSE(session->unlockAction);
    state.localName = "studio.local";
    this->state(state);
    ASSERT_TRUE(session->unlockAction);
    session->unlockAction();
    EXPECT_EQ(openedURLs, std::vector<std::string>{"vnc://127.0.0.1"});
    state.localName.reset();
    this->state(state);
    EXPECT_FALSE(session->unlockAction);
}

TEST_F(SessionsTest, OneLaunchAtATimeAndOnlyAskedLaunchesOpen) {
    viewer->launch("com.example.Notes", "Studio");
    viewer->launch("com.example.Notes", "Studio");
    EXPECT_EQ(sent<Signal::Launch>().size(), 1u);
    // An answer nobody asked for, and one with another application's window.
    viewer->serve(Signal::Launched{"com.example.Mail", mail}, link);
    viewer->serve(Signal::Launched{"com.example.Notes", mail}, link);
    EXPECT_TRUE(opened.empty());
    viewer->launch("com.example.Notes", "Studio");
    viewer->serve(Signal::Launched{"com.example.Notes", notes}, link);
    EXPECT_EQ(opened.size(), 1u);
    EXPECT_EQ(countStarting("com.example.Notes on Studio: window “Groceries” is ready, opening"), 1u);
}

TEST_F(SessionsTest, ALaunchWhoseAnswerNeverComesMayBeAskedForAgain) {
    viewer->launch("com.example.Notes", "Studio");
    clock.advance(9);
    viewer->launch("com.example.Notes", "Studio");
    EXPECT_EQ(sent<Signal::Launch>().size(), 1u);
    clock.advance(1.5);
    viewer->launch("com.example.Notes", "Studio");
    EXPECT_EQ(sent<Signal::Launch>().size(), 2u);
    // The link's end drops what waits on it too.
    link->connection->close("network gone");
    EXPECT_FALSE(viewer->launching().contains("Studio"));
}

struct ShortNameRow {
    std::string bundleID;
    std::string problem;
};

class ShortNameTable : public SessionsTest, public ::testing::WithParamInterface<ShortNameRow> {};

TEST_P(ShortNameTable, ALaunchWithoutAWindowNamesTheApplication) {
    viewer->launch(GetParam().bundleID, "Studio");
    viewer->serve(Signal::Launched{GetParam().bundleID, std::nullopt}, link);
    EXPECT_EQ(viewer->problem(), GetParam().problem);
    // A later answer with a window, of any application, clears it.
    viewer->launch("com.example.Mail", "Studio");
    viewer->serve(Signal::Launched{"com.example.Mail", mail}, link);
    EXPECT_FALSE(viewer->problem());
}

INSTANTIATE_TEST_SUITE_P(Rows, ShortNameTable,
                         ::testing::Values(ShortNameRow{"com.example.Notes", "Notes opened no window on Studio."},
                                           ShortNameRow{"com.example.Notes.", "Notes opened no window on Studio."},
                                           ShortNameRow{"Notes", "Notes opened no window on Studio."},
                                           ShortNameRow{"...", "... opened no window on Studio."}));

TEST_F(SessionsTest, UnlockOpensTheLinksAddressAndSaysWhenNothingTakesIt) {
    HostState state;
    state.localName = "studio.local";
    this->state(state);
    viewer->unlock("Studio");
    ASSERT_EQ(openedURLs.size(), 1u);
    EXPECT_EQ(openedURLs[0], "vnc://127.0.0.1");
    EXPECT_FALSE(viewer->problem());
    urlHandled = false;
    viewer->unlock("Studio");
    ASSERT_TRUE(viewer->problem());
    EXPECT_NE(viewer->problem()->find("can't be unlocked"), std::string::npos);
}

class UnlockRefusedTable : public SessionsTest, public ::testing::WithParamInterface<std::string> {};

TEST_P(UnlockRefusedTable, ALocalNameThatIsNotOneOpensNothing) {
    HostState state;
    state.localName = GetParam();
    this->state(state);
    viewer->unlock("Studio");
    EXPECT_TRUE(openedURLs.empty());
    EXPECT_EQ(countStarting("unlock Studio: the host's local name"), 1u);
}

INSTANTIATE_TEST_SUITE_P(Rows, UnlockRefusedTable,
                         ::testing::Values("me@evil.local", "a/b.local", "x?y=1.local", "studio", ".local"));

// Recolouring and forgetting a host that has no link work on the records by name, and then only
// on the first: another Mac may carry the same name.
class RecordsTest : public ViewerTest {
protected:
    void SetUp() override {
        ViewerTest::SetUp();
        makeViewer();
        std::vector<TrustedHost> list{
            TrustedHost{std::string(64, 'a'), "t1", "Studio", 1, 2},
            TrustedHost{std::string(64, 'b'), "t2", "Studio", 2, 3},
            TrustedHost{std::string(64, 'c'), "t3", "Desk", 3, 4},
        };
        ASSERT_TRUE(viewer->save(list));
    }
};

TEST_F(RecordsTest, SetColourChangesOneRecordAndNothingForAnUnknownHost) {
    viewer->setColour(5, "Studio");
    const auto stored = storedHosts();
    ASSERT_EQ(stored.size(), 3u);
    EXPECT_EQ(stored[0].accent, 5);
    EXPECT_EQ(stored[1].accent, 3);
    const auto before = storedHosts();
    viewer->setColour(1, "Nobody");
    EXPECT_EQ(storedHosts(), before);
}

TEST_F(RecordsTest, ForgetWithoutALinkRemovesOneRecordOfThatName) {
    viewer->forget("Studio");
    const auto stored = storedHosts();
    ASSERT_EQ(stored.size(), 2u);
    EXPECT_EQ(stored[0].certificate, std::string(64, 'b'));
    EXPECT_EQ(stateOf("Studio"), Mac::State{Mac::NotPaired{}});
    EXPECT_TRUE(logged("forgot Studio"));
}

TEST_F(SessionsTest, ForgetWithALinkRemovesItsCertificateTellsTheHostAndCloses) {
    viewer->forget("Studio");
    EXPECT_TRUE(storedHosts().empty());
    EXPECT_EQ(sent<Signal::Forget>().size(), 1u);
    clock.advance(0.3);
    EXPECT_TRUE(runUntil([&] { return !viewer->link("Studio"); }));
    EXPECT_EQ(stateOf("Studio"), Mac::State{Mac::NotPaired{}});
}

// Dock copies ------------------------------------------------------------------------------------

TEST_F(SessionsTest, AClickOnACopyFrontsItsOpenWindowsWithoutAskingTheHost) {
    const auto first = openWindow(notes);
    const auto second = openWindow(notesOther);
    openWindow(mail);
    const auto asked = sent<Signal::ListWindows>().size();
    viewer->openApp("com.example.Notes", "Studio", false);
    EXPECT_EQ(first->calls.back(), "front");
    EXPECT_EQ(second->calls.back(), "front");
    EXPECT_EQ(opened[2]->calls.back(), "start");
    EXPECT_TRUE(logged("dock: com.example.Notes on Studio: 2 windows to the front"));
    EXPECT_EQ(sent<Signal::ListWindows>().size(), asked);
    EXPECT_TRUE(viewer->pendingApps().empty());
}

struct PendingClickRow {
    const char* what;
    double listAfter;                 // seconds from the click to the window list
    std::vector<WindowInfo> list;
    std::vector<std::uint32_t> opens;  // windows opened from it
    std::size_t launches;
};

class PendingClickTable : public SessionsTest, public ::testing::WithParamInterface<PendingClickRow> {};

TEST_P(PendingClickTable, AClickWaitsForTheNextWindowListOfItsHost) {
    const auto& row = GetParam();
    // Stored lists from before the click do not answer it.
    windows({mail});
    const auto asked = sent<Signal::ListWindows>().size();
    viewer->openApp("com.example.Notes", "Studio", false);
    clock.advance(1);
    viewer->openApp("com.example.Notes", "Studio", false);
    EXPECT_EQ(viewer->pendingApps().size(), 1u);
    EXPECT_EQ(sent<Signal::ListWindows>().size(), asked + 2);
    EXPECT_EQ(countStarting("dock: com.example.Notes waits for Studio’s window list"), 1u);
    EXPECT_TRUE(opened.empty());

    clock.advance(row.listAfter - 1);
    windows(row.list);
    std::vector<std::uint32_t> ids;
    for (const auto& session : opened) ids.push_back(session->window.id);
    EXPECT_EQ(ids, row.opens);
    EXPECT_EQ(sent<Signal::Launch>().size(), row.launches);
    EXPECT_EQ(countStarting("dock: com.example.Notes goes ahead "), row.listAfter <= 15 ? 1u : 0u);
    EXPECT_TRUE(viewer->pendingApps().empty());
}

INSTANTIATE_TEST_SUITE_P(Rows, PendingClickTable,
                         ::testing::Values(PendingClickRow{"two windows", 2, {notes, mail, notesOther}, {11, 12}, 0},
                                           PendingClickRow{"none listed", 2, {mail}, {}, 1},
                                           PendingClickRow{"list too late", 16, {notes, notesOther}, {}, 0}),
                         [](const auto& row) {
                             std::string name = row.param.what;
                             std::replace(name.begin(), name.end(), ' ', '_');
                             return name;
                         });

TEST_F(SessionsTest, AClickForAHostWithoutALinkWaitsWithoutSending) {
    const auto asked = sent<Signal::ListWindows>().size();
    viewer->openApp("com.example.Notes", "Elsewhere", false);
    EXPECT_EQ(viewer->pendingApps(), (std::vector<ViewerController::PendingApp>{{"Elsewhere", "com.example.Notes", clock.now()}}));
    EXPECT_EQ(sent<Signal::ListWindows>().size(), asked);
    // Another host's list leaves it waiting.
    windows({notes});
    EXPECT_EQ(viewer->pendingApps().size(), 1u);
    EXPECT_TRUE(opened.empty());
}

// Launcher copies made through the controller, in a data folder of their own, run by the real
// helper program. The test process stands in for Duvo on the session bus: a copy takes "leave"
// only from the owner of Duvo's name.
class DockTest : public SessionsTest {
protected:
    void SetUp() override {
        SessionsTest::SetUp();
        data = std::filesystem::path(folder.path().toStdString()) / "data";
        std::filesystem::create_directories(data);
        // The other tests read the environment's own data folder: it comes back after the test.
        if (const char* given = std::getenv("XDG_DATA_HOME")) dataHome = given;
        ::setenv("XDG_DATA_HOME", data.c_str(), 1);
        AppDock::useHelperProgram(std::filesystem::path(DUVO_APP_HELPER));
        QSettings().remove("DuvoDockApps");
        ownsDuvosName = QDBusConnection::sessionBus().registerService("com.fenwarik.duvo");
    }
    void TearDown() override {
        for (const auto& helper : AppDock::all()) AppDock::leave(helper);
        for (const auto& helper : AppDock::all()) runUntil([&] { return !AppDock::running(helper); });
        if (ownsDuvosName) QDBusConnection::sessionBus().unregisterService("com.fenwarik.duvo");
        AppDock::useHelperProgram(std::nullopt);
        if (dataHome) {
            ::setenv("XDG_DATA_HOME", dataHome->c_str(), 1);
        } else {
            ::unsetenv("XDG_DATA_HOME");
        }
        SessionsTest::TearDown();
    }
    AppDock::Helper added(const std::string& app, const std::string& name) {
        viewer->addToDock(app, name, "Studio");
        const auto ready = [&] {
            const auto& apps = viewer->dockApps();
            return std::any_of(apps.begin(), apps.end(), [&](const AppDock::Helper& h) { return h.app == app; });
        };
        if (!runUntil(ready)) ADD_FAILURE() << app << " was not added";
        for (const auto& helper : viewer->dockApps()) {
            if (helper.app == app) return helper;
        }
        return {};
    }

    std::optional<std::string> dataHome;
    std::filesystem::path data;
    bool ownsDuvosName = false;
};

// "--dock-add" and "--dock-remove" act on the first host that becomes ready, once each per run.
TEST_F(DockTest, DockOptionsAddAndRemoveOnceOnTheFirstReadyHost) {
    added("com.example.Gone", "Gone");
    remakeWithArguments({"duvo", "--dock-add", "com.example.Notes,,org.example.Tool", "--dock-remove", "com.example.Gone"});
    const auto apps = [&] {
        std::set<std::pair<std::string, std::string>> listed;
        for (const auto& helper : viewer->dockApps()) listed.insert({helper.app, helper.appName});
        return listed;
    };
    const std::set<std::pair<std::string, std::string>> wanted{{"com.example.Notes", "Notes"}, {"org.example.Tool", "Tool"}};
    ASSERT_TRUE(runUntil([&] { return apps() == wanted; }));

    viewer->removeFromDock("com.example.Notes", "Studio");
    ASSERT_TRUE(runUntil([&] { return apps().size() == 1; }));
    viewer->ready(link);
    runFor(100ms);
    EXPECT_EQ(apps(), (std::set<std::pair<std::string, std::string>>{{"org.example.Tool", "Tool"}}));
}

TEST(DockName, LocalNameWithoutAppElseTheIdentifiersLastPart) {
    DesktopEntry writer;
    writer.id = "org.example.Writer";
    writer.name = "Writer.app Pro.app";
    const std::vector<DesktopEntry> entries{writer};
    const std::pair<const char*, const char*> rows[] = {
        {"org.example.Writer", "Writer Pro"}, {"org.example.Atlas", "Atlas"}, {"plain", "plain"}, {"trailing.", "trailing."}};
    for (const auto& [bundleID, name] : rows) EXPECT_EQ(ViewerController::dockName(bundleID, entries), name) << bundleID;
}

TEST_F(DockTest, ACopyRunsWhileItsApplicationHasAWindowHere) {
    ASSERT_TRUE(ownsDuvosName);
    const auto window = openWindow(notes);
    // Added while a window of its application is open: it starts at once.
    const auto copy = added("com.example.Notes", "Notes");
    EXPECT_EQ(viewer->dockPinned(), std::set<std::string>{copy.helperID});
    ASSERT_TRUE(runUntil([&] { return AppDock::running(copy); }));
    // Its quit notice is taken from the copy's own process only.
    const auto owner = QDBusConnection::sessionBus().interface()->serviceOwner(
        QString::fromStdString(DockApp::busName(copy.helperID)));
    EXPECT_EQ(AppDock::ownedBy(owner.value().toStdString()), copy);
    EXPECT_EQ(AppDock::ownedBy(QDBusConnection::sessionBus().baseService().toStdString()), std::nullopt);

    // A second window, and then the first one closing, change nothing.
    const auto other = openWindow(notesOther);
    window->opening.onEnded("closed here");
    runFor(200ms);
    EXPECT_TRUE(AppDock::running(copy));
    // The last one closing tells it to leave.
    other->opening.onEnded("closed here");
    EXPECT_TRUE(runUntil([&] { return !AppDock::running(copy); }));
    // An application without a copy starts nothing.
    openWindow(mail);
    runFor(200ms);
    EXPECT_FALSE(AppDock::running(copy));
}

TEST_F(DockTest, QuittingACopyClosesItsApplicationsWindowsFromItsHostOnly) {
    const auto first = openWindow(notes);
    const auto second = openWindow(notesOther);
    const auto other = openWindow(mail);
    viewer->copyQuit({"Studio", "com.example.Notes", "Notes", DockApp::helperID("com.example.Notes", "Studio"), "", {}});
    viewer->copyQuit({"Elsewhere", "com.example.Mail", "Mail", DockApp::helperID("com.example.Mail", "Elsewhere"), "", {}});
    EXPECT_EQ(first->calls.back(), "close");
    EXPECT_EQ(second->calls.back(), "close");
    EXPECT_NE(other->calls.back(), "close");
    EXPECT_TRUE(logged("dock: com.example.Notes on Studio was quit here; closing its 2 windows"));
}

TEST_F(DockTest, ChangesRunInTheOrderAskedAndACopyLeftOutOfTheLauncherIsForgotten) {
    // Asked one after the other before either has run: the remove finds the copy the add made.
    viewer->addToDock("com.example.Notes", "Notes", "Studio");
    viewer->removeFromDock("com.example.Notes", "Studio");
    viewer->addToDock("com.example.Mail", "Mail", "Studio");
    ASSERT_TRUE(runUntil(
        [&] { return viewer->dockApps().size() == 1 && viewer->dockApps()[0].app == "com.example.Mail"; }));
    EXPECT_TRUE(logged("dock: Notes (Studio) removed; entry there: false"));

    // Recolouring follows the host's new colour.
    viewer->setColour(3, "Studio");
    const std::string colour(MacAccent::palette[3].systemName);
    ASSERT_TRUE(runUntil([&] { return viewer->dockApps()[0].accent == colour; }));

    // Without a favourites list, a copy whose entry the person deleted is forgotten.
    const auto mailCopy = viewer->dockApps()[0];
    std::filesystem::remove(mailCopy.path);
    viewer->refreshDock();
    EXPECT_TRUE(viewer->dockApps().empty());
    EXPECT_TRUE(AppDock::all().empty());
    EXPECT_TRUE(logged("dock: Mail (Studio) was taken out of the Dock there; its helper is gone"));
}

}  // namespace
}  // namespace duvo::test
