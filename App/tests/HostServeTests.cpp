// Serving an authorized viewer: the guards of each request, the link test, forgetting, and the
// opening of windows up to the first `resized`.

#include "App/Host/HostWatches.h"
#include "App/Host/detail/SessionLine.h"
#include "App/Stage/HostStage.h"
#include "DuvoKit/Link/LinkBudget.h"
#include "HostServeFixture.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <algorithm>
#include <atomic>
#include <limits>
#include <thread>
#include <unistd.h>

namespace duvo::test {
namespace {

using namespace std::chrono_literals;

// A guard written as a plain `rate <= 0` would let NaN through, since every ordered comparison
// with it is false. NaN therefore gets a case of its own beside the infinities.
constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double infinity = std::numeric_limits<double>::infinity();

// A viewer's peer apart from any connection of the controller, for values no connection can
// carry (JSON has no NaN or infinity): what is sent to it goes nowhere.
std::shared_ptr<Peer> detachedPeer() {
    auto peer = std::make_shared<Peer>(9999, SignalConnection::make({"127.0.0.1", 9}),
                                       HostHandshake("Studio", "", Permissions{}));
    TrustedViewer viewer;
    viewer.name = "Atelier";
    viewer.deviceID = Uuid::random();
    // No handshake is run: the viewer record is filled in by hand. Control is granted so that a
    // request turned away in the tests below cannot be put down to a missing permission.
    viewer.permissions.control = true;
    peer->viewer = viewer;
    return peer;
}

// The four messages come in the order of their index, 0 to 3, and each names the count of 4, so a
// receiver can tell the last one. Every filler is 900,000 bytes, so the whole test carries 3.6 MB.
TEST_F(HostServeTest, TheLinkTestIsSentOnceTheViewerIsLetIn) {
    makeController(serveOptions());
    host->setSharing(true);
    auto viewer = pairWith(true, false);
    ASSERT_TRUE(runUntil([&] { return receivedOf<Signal::LinkTest>(*viewer).size() == 4; }));
    const auto tests = receivedOf<Signal::LinkTest>(*viewer);
    for (std::int64_t index = 0; index < 4; ++index) {
        EXPECT_EQ(tests[std::size_t(index)].index, index);
        EXPECT_EQ(tests[std::size_t(index)].count, 4);
        EXPECT_EQ(tests[std::size_t(index)].filler, std::string(900'000, 't'));
    }
}

TEST_F(HostServeTest, OnlyAFinitePositiveLinkRateIsTaken) {
    makeController(serveOptions());
    const auto peer = detachedPeer();
    for (const double ignored : {0.0, -1.0, nan, infinity, -infinity}) {
        host->serve(Signal::LinkResult{ignored}, peer);
        EXPECT_EQ(peer->link, std::nullopt) << ignored;
    }
    EXPECT_EQ(countStarting("link test: "), 0u);

    host->serve(Signal::LinkResult{312.7}, peer);
    EXPECT_EQ(peer->link, 312.7);
    // The expected line is worked out with the same cap the host uses, so it holds whatever that
    // cap is. Each bit rate is divided by 1,000,000 as an integer, which drops the fraction:
    // 4,999,999 would print as 4. The rate itself is cut in the same way, from 312.7 to 312.
    const auto budget = LinkBudget::measured(312.7, HostController::floorCap());
    EXPECT_TRUE(logged("link test: 312 Mbit/s; sessions get " + std::to_string(budget.minimum / 1'000'000) +
                       "\u2013" + std::to_string(budget.maximum / 1'000'000) + " Mbit/s, starting at " +
                       std::to_string(budget.start / 1'000'000)));
    // A later value that is no rate leaves the one taken.
    host->serve(Signal::LinkResult{nan}, peer);
    EXPECT_EQ(peer->link, 312.7);
}

TEST_F(HostServeTest, AClockPingIsAnsweredWithTheSameMarkAndTheWallClock) {
    makeController(serveOptions());
    host->setSharing(true);
    auto viewer = pairWith(true, false);
    // Taken before the ping leaves, on the same machine's wall clock, so the host's time cannot be
    // earlier. The 10 s above it are only slack for a slow run.
    const double before = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    viewer->connection->send(Signal::ClockPing{1234.5678});
    ASSERT_TRUE(runUntil([&] { return !receivedOf<Signal::ClockPong>(*viewer).empty(); }));
    const auto pong = receivedOf<Signal::ClockPong>(*viewer).front();
    EXPECT_EQ(pong.sent, 1234.5678);
    EXPECT_GE(pong.host, before);
    EXPECT_LT(pong.host, before + 10);
}

// The viewer pings twice a second; one that has said nothing for 20 s is gone, whatever TCP
// still thinks, and its link ends here.
TEST_F(HostServeTest, AViewerSilentForTwentySecondsIsLetGoAndAPingingOneStays) {
    makeController(serveOptions());
    host->setSharing(true);
    auto viewer = pairWith(true, false);
    // The last ping goes 10 s before the end.
    advancePinging(*viewer, 30);
    EXPECT_FALSE(viewer->closed());
    EXPECT_EQ(host->peerCount(), 1u);
    // The silence is now 10 + 9.4 = 19.4 s, just under the limit, so the viewer must still be
    // there. The 2 s that follow make it 21.4 s.
    clock.advance(9.4);
    runFor(50ms);
    EXPECT_FALSE(viewer->closed());
    clock.advance(2);
    // The log line and the peer count are checked with no event loop run in between: the expiry
    // happens inside `advance`. The viewer sees its end only through the socket, so that needs a
    // wait.
    EXPECT_TRUE(logged("Atelier disconnected: silent for 20 s"));
    EXPECT_EQ(host->peerCount(), 0u);
    EXPECT_TRUE(runUntil([&] { return viewer->closed(); }));
}

// A request counts towards the limit of four as soon as it is accepted. Were only finished
// openings counted, all five of the burst would be let in, as none is ready when the fifth is
// judged.
TEST_F(HostServeTest, AFifthWindowOrAReusedIdIsRefusedAlsoWhileOpensAreInFlight) {
    makeController(serveOptions());
    host->setSharing(true);
    auto viewer = pairWith(true, false);
    const auto window = shareable();
    // Five requests in one burst: none has been opened when the last is judged.
    std::vector<Uuid> ids;
    for (int i = 0; i < 5; ++i) {
        ids.push_back(Uuid::random());
        viewer->connection->send(Signal::Open{ids.back(), window});
    }
    roundTrip(*viewer);
    ASSERT_TRUE(runUntil([&] { return host->shared().size() == 4; }));
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(resizedFor(*viewer, ids[std::size_t(i)]).size(), 1u) << i;
        EXPECT_TRUE(closesFor(*viewer, ids[std::size_t(i)]).empty()) << i;
    }
    EXPECT_EQ(closesFor(*viewer, ids[4]), std::vector<std::string>{"Too many windows are open."});
    EXPECT_TRUE(resizedFor(*viewer, ids[4]).empty());

    // An id in use is refused whatever the count, and the open session is left alone.
    viewer->connection->send(Signal::Close{ids[3], std::nullopt});
    // Closing the fourth session first leaves three open, so a place is free and only the reused
    // id can be the ground for refusal. The text is the same as for a full count.
    viewer->connection->send(Signal::Open{ids[0], window});
    roundTrip(*viewer);
    EXPECT_EQ(closesFor(*viewer, ids[0]), std::vector<std::string>{"Too many windows are open."});
    // Still four sessions made in total: the refused open made none and did not replace the
    // running one. Captures stand in the order they were made, so 0 belongs to the id in use and 3
    // to the closed one.
    EXPECT_EQ(sessions.size(), 4u);
    EXPECT_TRUE(captures[0]->running);
    EXPECT_FALSE(captures[3]->running);
    EXPECT_EQ(host->shared().size(), 3u);
}

TEST_F(HostServeTest, ResizeRequestsOutsideTheGuardsGetNoReply) {
    makeController(serveOptions());
    host->setSharing(true);
    auto viewer = pairWith(true, false);
    const auto session = opened(*viewer, shareable());
    // Sizes a connection cannot carry go through a peer of their own holding the same session;
    // a request let through would write its line once the window settled.
    const auto peer = detachedPeer();
    // The peer holds the very session object the viewer opened, so a request passes the lookup by
    // id and only its size can stop it.
    peer->sessions[session] = sessions.back();
    for (const auto& [width, height] : std::vector<std::pair<double, double>>{{300, nan}, {infinity, 300}, {300, -infinity}}) {
        host->serve(Signal::Resize{session, width, height, 7}, peer);
    }
    struct Case {
        Uuid session;
        double width;
        double height;
    };
    // Each of these breaks one rule alone: too narrow, too low, and a session id the host does not
    // know with a size that is otherwise fine.
    for (const auto& request : {Case{session, 39.9, 300}, Case{session, 300, 39.9}, Case{Uuid::random(), 300, 300}}) {
        viewer->connection->send(Signal::Resize{request.session, request.width, request.height, 8});
    }
    roundTrip(*viewer);
    // The predicate never holds, so the clock runs for its full length. Looking at once would pass
    // even if a request had been let through, as its line comes only later.
    runWithClock(clock, [] { return false; }, 0.05, 10);
    EXPECT_EQ(receivedOf<Signal::Resized>(*viewer).size(), 1u);
    EXPECT_EQ(countStarting(sessionPrefix(session) + "resize "), 0u);
}

TEST_F(HostServeTest, AViewOnlyHostAnswersAResizeAtOnceWithTheWindowAsItIs) {
    makeController(serveOptions());
    host->setSharing(true);
    auto viewer = pairWith(true, false);
    const auto window = shareable(400, 300);
    const auto session = opened(*viewer, window);
    // The setting changes with the window already shared, so the host must look at it when the
    // resize comes, not just when the session is made.
    QSettings().setValue("DuvoViewOnly", true);
    // The frame is read before the request and again at the end. Equal frames show that the window
    // was neither moved nor resized, though 900×700 was asked of a 400×300 one.
    const auto frame = HostStage::ownFrame(window);
    ASSERT_TRUE(frame);
    viewer->connection->send(Signal::Resize{session, 900, 700, 12});
    ASSERT_TRUE(runUntil([&] { return resizedFor(*viewer, session).size() == 2; }));
    const auto answer = resizedFor(*viewer, session).back();
    EXPECT_EQ(answer.number, 12);
    // The window's content as it is, as the resize loop would answer it.
    const auto listedNow = listing();
    const auto* listed = find(listedNow, window);
    ASSERT_TRUE(listed);
    EXPECT_EQ(answer.width, listed->width);
    EXPECT_EQ(answer.height, listed->height);
    const auto room = HostController::room(window);
    ASSERT_TRUE(room);
    EXPECT_EQ(answer.maxWidth, room->width());
    EXPECT_EQ(answer.maxHeight, room->height());
    EXPECT_EQ(HostStage::ownFrame(window), frame);
}

TEST_F(HostServeTest, AMenuIsPickedOnlyThroughAShortPathAndWithControl) {
    makeController(serveOptions());
    host->setSharing(true);
    auto viewer = pairWith(true, false);
    const auto session = opened(*viewer, shareable());
    // A path of seven steps is refused and one of six is taken, so six is the longest. The two
    // refused picks go first: were they merely slow and not dropped, they would show up in
    // `presses` beside the good one.
    viewer->connection->send(Signal::PickMenu{session, {0, 1, 2, 3, 4, 5, 6}, "Deep"});
    viewer->connection->send(Signal::PickMenu{Uuid::random(), {1}, "Elsewhere"});
    viewer->connection->send(Signal::PickMenu{session, {0, 1, 2, 3, 4, 5}, "Save"});
    roundTrip(*viewer);
    EXPECT_EQ(presses, (std::vector<std::vector<std::int64_t>>{{0, 1, 2, 3, 4, 5}}));

    // The two ways to lose control are tried one at a time: first the setting for the whole host,
    // then, with that removed, the permission of this one viewer. Each must stop a pick alone.
    QSettings().setValue("DuvoViewOnly", true);
    viewer->connection->send(Signal::PickMenu{session, {1}, "Quit"});
    roundTrip(*viewer);
    QSettings().remove("DuvoViewOnly");
    host->setPermission(viewer->deviceID, false, std::nullopt, std::nullopt);
    viewer->connection->send(Signal::PickMenu{session, {2}, "Close"});
    roundTrip(*viewer);
    EXPECT_EQ(presses.size(), 1u);
}

TEST_F(HostServeTest, WhileTheScreenIsLockedNoInputReachesTheWindow) {
    HostState machine{.screenRecording = true, .accessibility = true};
    auto options = serveOptions();
    options.machineState = [&machine] { return machine; };
    makeController(std::move(options));
    inputBackend = std::make_shared<FakeInputBackend>();
    host->setSharing(true);
    host->watchState();
    auto viewer = pairWith(true, false);
    const auto session = opened(*viewer, shareable());
    const auto typed = [&] {
        // The viewer's key code 0 arrives at the backend as X key code 38. The key is sent down
        // and never up, so it stays held until the host lets go of it.
        viewer->connection->send(Signal::Input{session, {InputEvent::Key{0x00, true}}});
        roundTrip(*viewer);
    };
    typed();
    EXPECT_EQ(inputBackend->posted, std::vector<std::string>{"key down 38"});

    machine.locked = true;
    clock.advance(2);
    runFor(std::chrono::milliseconds(50));
    ASSERT_TRUE(host->state().locked);
    // Locking let go of the held key; nothing goes down after it.
    EXPECT_EQ(inputBackend->posted, (std::vector<std::string>{"key down 38", "key up 38"}));
    typed();
    EXPECT_EQ(inputBackend->posted.size(), 2u);
    const auto notices = receivedOf<Signal::Notice>(*viewer);
    ASSERT_FALSE(notices.empty());
    EXPECT_EQ(notices.back().text, HostInput::focusNotice);

    machine.locked = false;
    clock.advance(2);
    runFor(std::chrono::milliseconds(50));
    typed();
    EXPECT_EQ(inputBackend->posted.back(), "key down 38");
}

TEST_F(HostServeTest, AtMostFourHundredIconsAreLookedUp) {
    makeController(serveOptions());
    host->setSharing(true);
    auto viewer = pairWith(true, false);
    std::vector<std::string> ids;
    // The names are made up, so no icon is found and the line reads 0 of 400. The 400 is the cap
    // itself: of 500 names, 100 are not even looked up.
    for (int i = 0; i < 500; ++i) ids.push_back("org.example.Missing" + std::to_string(i));
    viewer->connection->send(Signal::IconsWanted{ids});
    EXPECT_TRUE(runUntil([&] { return logged("app icons: 0 of 400 sent"); }));
}

TEST_F(HostServeTest, AModelIsRecordedOnceAndOnlyWhenItFits) {
    makeController(serveOptions());
    host->setSharing(true);
    auto viewer = pairWith(true, false);
    viewer->connection->send(Signal::ViewerInfo{std::string(80, 'M')});
    viewer->connection->send(Signal::ViewerInfo{""});
    roundTrip(*viewer);
    // The count is taken after the two refused models. Telling the host the model it already has
    // must not add a write to it.
    const int writes = store->writes;
    EXPECT_EQ(storedList(*store).front().model, "Viewer1,1");
    viewer->connection->send(Signal::ViewerInfo{"Viewer1,1"});
    roundTrip(*viewer);
    EXPECT_EQ(store->writes, writes);
    // É is one character but two bytes in UTF-8, so this is 79 characters in 80 bytes. The 80
    // bytes of `M` above were refused, which shows that the limit counts characters, not bytes.
    const std::string longest = "\u00c9" + std::string(78, 'x');
    viewer->connection->send(Signal::ViewerInfo{longest});
    roundTrip(*viewer);
    EXPECT_EQ(storedList(*store).front().model, longest);
}

TEST_F(HostServeTest, AMessageOnlyTheHostSendsEndsTheConnectionByItsName) {
    makeController(serveOptions());
    host->setSharing(true);
    for (const auto& [message, name] : std::vector<std::pair<Signal, std::string>>{
             {Signal::Confirm{}, "confirm"},
             {Signal::Windows{{WindowInfo{1, std::string(100'000, 'a'), "b", "c", 200, 200}}}, "windows"},
             {Signal::Offer{Uuid::random(), "v=0"}, "offer"},
         }) {
        auto viewer = pairWith(true, false, "Viewer " + name);
        viewer->connection->send(message);
        const std::string line = "Viewer " + name + " disconnected: unexpected " + name + " after authorization";
        EXPECT_TRUE(runUntil([&] { return logged(line); })) << name;
        EXPECT_TRUE(runUntil([&] { return viewer->closed(); })) << name;
    }
}

TEST_F(HostServeTest, AForgettingViewerIsForgottenHereAndLetGo) {
    makeController(serveOptions());
    host->setSharing(true);
    auto viewer = pairWith(true, false);
    auto other = pairWith(true, false, "Bureau");
    ASSERT_EQ(storedList(*store).size(), 2u);
    viewer->connection->send(Signal::Forget{});
    ASSERT_TRUE(runUntil([&] { return logged("Atelier disconnected: forgotten by the viewer"); }));
    EXPECT_TRUE(logged("Atelier forgot this Mac; it is forgotten here too"));
    // Only the record with the other viewer's device id is left, and that viewer's link stays up.
    const auto stored = storedList(*store);
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored.front().deviceID, other->deviceID);
    EXPECT_FALSE(other->closed());
}

// Opening ------------------------------------------------------------------------------------

TEST_F(HostServeTest, AWindowThatMayNotBeSharedIsRefusedBeforeAnythingTouchesIt) {
    makeController(serveOptions());
    host->setSharing(true);
    auto viewer = pairWith(true, false);
    const auto secret = windows->open({.width = 400, .height = 300, .title = "Vault", .wmClass = "KeePassXC"});
    const auto tiny = windows->open({.width = 99, .height = 300, .title = "Tiny", .wmClass = "org.example.Editor"});
    const auto minimisedSecret = windows->open({.width = 400, .height = 300, .title = "Vault 2", .wmClass = "KeePassXC"});
    windows->minimize(minimisedSecret);
    for (const auto window : {secret, tiny, minimisedSecret, std::uint32_t(0x7fffff0)}) {
        const auto id = Uuid::random();
        viewer->connection->send(Signal::Open{id, window});
        ASSERT_TRUE(runUntil([&] { return !closesFor(*viewer, id).empty(); }));
        // The same words answer all four, so the viewer cannot tell a window that is withheld from
        // one that is not there.
        EXPECT_EQ(closesFor(*viewer, id), std::vector<std::string>{"This window is no longer available."});
    }
    EXPECT_TRUE(menuReads.empty());
    EXPECT_TRUE(receivedOf<Signal::MenuBar>(*viewer).empty());
    // The minimised window is still hidden: the check comes before a window is brought back. It
    // also comes before the menus are read, as that would already reach into the application.
    EXPECT_FALSE(windows->viewable(minimisedSecret));
    EXPECT_TRUE(sessions.empty());
    EXPECT_TRUE(host->shared().empty());
}

TEST_F(HostServeTest, AnOpenedWindowIsListedAndAnsweredWithItsSizeAndRoom) {
    makeController(serveOptions());
    host->setSharing(true);
    auto viewer = pairWith(true, false);
    const auto window = shareable(420, 310);
    const auto session = opened(*viewer, window);
    ASSERT_EQ(menuReads.size(), 1u);
    ASSERT_EQ(receivedOf<Signal::MenuBar>(*viewer).size(), 1u);
    EXPECT_EQ(receivedOf<Signal::MenuBar>(*viewer).front().session, session);
    const auto resized = resizedFor(*viewer, session).front();
    EXPECT_EQ(resized.width, 420);
    EXPECT_EQ(resized.height, 310);
    // Number 0 marks a size that answers no resize request; the answer to a resize carries the
    // request's own number.
    EXPECT_EQ(resized.number, 0);
    const auto room = HostController::room(window);
    ASSERT_TRUE(room);
    EXPECT_EQ(resized.maxWidth, room->width());
    EXPECT_EQ(resized.maxHeight, room->height());
    ASSERT_EQ(host->shared().size(), 1u);
    const auto row = host->shared().front();
    EXPECT_EQ(row.id, session);
    EXPECT_EQ(row.viewer, "Atelier");
    EXPECT_EQ(row.bundleID, "org.example.Editor");
    EXPECT_TRUE(row.control);
    EXPECT_EQ(captures.front()->started, window);
    const auto lines = hostLines();
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const std::string& line) {
        return line.starts_with(sessionPrefix(session)) &&
               line.ends_with("\u2019s menus sent before the window is ready, read in 12 ms");
    }));

    // The viewer's close ends the session and its row.
    viewer->connection->send(Signal::Close{session, std::nullopt});
    roundTrip(*viewer);
    EXPECT_FALSE(captures.front()->running);
    EXPECT_TRUE(host->shared().empty());
}

TEST_F(HostServeTest, AMinimisedWindowIsBroughtBackAndShared) {
    makeController(serveOptions());
    host->setSharing(true);
    auto viewer = pairWith(true, false);
    const auto window = shareable();
    windows->minimize(window);
    const auto id = Uuid::random();
    viewer->connection->send(Signal::Open{id, window});
    ASSERT_TRUE(runWithClock(clock, [&] { return !resizedFor(*viewer, id).empty(); }, 0.1, 40));
    EXPECT_TRUE(windows->viewable(window));
    EXPECT_EQ(host->shared().size(), 1u);
}

TEST_F(HostServeTest, AViewerThatLeavesDuringTheOpeningGetsNoSessionKept) {
    makeController(serveOptions());
    host->setSharing(true);
    auto viewer = pairWith(true, false);
    // Leaving while the window is being brought back: no session is made at all.
    const auto minimised = shareable();
    windows->minimize(minimised);
    viewer->connection->send(Signal::Open{Uuid::random(), minimised});
    // The round trip makes sure the opening has begun before the viewer goes. Otherwise the end of
    // the link could win, and the test would show nothing about leaving midway.
    roundTrip(*viewer);
    viewer->connection->close("gone");
    ASSERT_TRUE(runUntil([&] { return host->connected().empty(); }));
    // The window is still brought back, since that was already under way. The further steps of the
    // clock give a session that came late the time to show up.
    EXPECT_TRUE(runWithClock(clock, [&] { return windows->viewable(minimised); }, 0.1, 40));
    runWithClock(clock, [] { return false; }, 0.1, 3);
    EXPECT_TRUE(sessions.empty());

    // Leaving while the session starts (its capture starts on a worker): it is stopped, with
    // no row and no `resized`.
    auto second = pairWith(true, false, "Bureau");
    std::atomic<bool> left = false;
    // This runs on the worker that starts the capture. It queues the end of sharing on the main
    // thread and then sleeps until that has run, so the viewer is gone in the middle of the start
    // every time, not by luck. Called on the main thread, it would wait forever for itself.
    onCaptureStart = [this, &left] {
        QMetaObject::invokeMethod(QCoreApplication::instance(), [this, &left] {
            host->setSharing(false);
            left = true;
        }, Qt::QueuedConnection);
        while (!left) std::this_thread::sleep_for(1ms);
    };
    const auto id = Uuid::random();
    second->connection->send(Signal::Open{id, shareable()});
    ASSERT_TRUE(runUntil([&] { return left.load(); }));
    // The rest of the start, then the stop the disconnection asked for.
    runFor(50ms);
    clock.advance(0);
    runFor(50ms);
    EXPECT_TRUE(resizedFor(*second, id).empty());
    EXPECT_TRUE(host->shared().empty());
    EXPECT_TRUE(transports.back()->closed);
    EXPECT_FALSE(captures.back()->running);
}

TEST_F(HostServeTest, AWindowClosedBeforeItIsOpenedIsNeverShared) {
    // The open waits, before its session is made, until everything the viewer sent after it
    // has been served: a busy machine may hand the host the close in a read of its own, after
    // the open has begun.
    std::function<bool()> closeServed;
    auto options = serveOptions();
    // The new function wraps the old one: `read` is copied out of the options before the
    // assignment replaces it, so the usual answer still comes after the wait.
    options.readMenus = [&closeServed, read = options.readMenus](std::int32_t pid, std::function<void(HostMenus::Read)> done) {
        // Taking the predicate out with `exchange` makes this wait happen once. The four openings
        // at the end of the test go straight through.
        if (auto served = std::exchange(closeServed, nullptr)) {
            EXPECT_TRUE(runUntil(served));
        }
        read(pid, std::move(done));
    };
    makeController(options);
    host->setSharing(true);
    auto viewer = pairWith(true, false);
    const auto id = Uuid::random();
    // Set only now that the viewer exists, as it is captured by reference. Messages are served in
    // order, so a pong bearing the mark of the latest ping proves that the close, sent before that
    // ping, has been served.
    closeServed = [this, &viewer] {
        const auto pongs = receivedOf<Signal::ClockPong>(*viewer);
        return !pongs.empty() && pongs.back().sent == static_cast<double>(pings);
    };
    viewer->connection->send(Signal::Open{id, shareable()});
    viewer->connection->send(Signal::Close{id, std::nullopt});
    roundTrip(*viewer);
    // An empty function here proves that the menus were asked for, so the opening did begin.
    // Without this check the test would pass if the open had simply been lost.
    EXPECT_FALSE(closeServed) << "the open never began";
    EXPECT_TRUE(sessions.empty());
    EXPECT_TRUE(resizedFor(*viewer, id).empty());
    EXPECT_TRUE(host->shared().empty());
    // Its place among the viewer's four is free again.
    for (int i = 0; i < 4; ++i) opened(*viewer, shareable());
    EXPECT_EQ(host->shared().size(), 4u);
}

TEST_F(HostServeTest, AFailedStartIsToldToTheViewer) {
    makeController(serveOptions());
    host->setSharing(true);
    auto viewer = pairWith(true, false);
    // The error is thrown where the capture starts. From there it has to reach the viewer as a
    // close and the host's log as one line.
    onCaptureStart = [] { throw WindowCapture::Error("the window has no pixels"); };
    const auto id = Uuid::random();
    viewer->connection->send(Signal::Open{id, shareable()});
    ASSERT_TRUE(runUntil([&] { return !closesFor(*viewer, id).empty(); }));
    EXPECT_EQ(closesFor(*viewer, id).front().rfind("Could not open this window: ", 0), 0u);
    EXPECT_TRUE(host->shared().empty());
    EXPECT_EQ(countStarting("could not open org.example.Editor: "), 1u);
}

TEST_F(HostServeTest, ASessionThatEndsByItselfTellsTheViewerOnlyTheReasonsMeantForIt) {
    makeController(serveOptions());
    host->setSharing(true);
    auto viewer = pairWith(true, false);
    const auto window = shareable();
    const auto closedWindow = opened(*viewer, window);
    const auto failedMedia = opened(*viewer, window);
    sessions[0]->onEnded("The window was closed.");
    sessions[1]->onEnded("the media connection failed");
    clock.advance(0);
    roundTrip(*viewer);
    EXPECT_EQ(closesFor(*viewer, closedWindow), std::vector<std::string>{"The window was closed."});
    // Only the first reason is a sentence for the viewer. The second is an internal text, so the
    // close goes out without it, which shows here as `-`.
    EXPECT_EQ(closesFor(*viewer, failedMedia), std::vector<std::string>{"-"});
    EXPECT_TRUE(host->shared().empty());
    EXPECT_TRUE(transports[0]->closed);
    EXPECT_TRUE(transports[1]->closed);
}

// While a window of an application is shared, the application's new windows are watched: one
// goes to the viewer that acted in it within the last 10 s, and once the last session of the
// application ends, its new windows go unnoticed.
TEST_F(HostServeTest, NewWindowsOfASharedApplicationAreAnnouncedWhileItIsShared) {
    windowOwner = std::int32_t(getpid());
    makeController(serveOptions());
    host->setSharing(true);
    auto viewer = pairWith(true, false);
    const auto session = opened(*viewer, shareable());
    ASSERT_EQ(sessions.size(), 1u);
    const auto announced = [&](std::uint32_t window) {
        const auto found = receivedOf<Signal::NewWindow>(*viewer);
        return std::any_of(found.begin(), found.end(), [&](const auto& message) { return message.value.id == window; });
    };
    const auto newWindowLine = [&](const std::string& part) {
        const auto lines = hostLines();
        return std::any_of(lines.begin(), lines.end(), [&](const std::string& line) {
            return line.starts_with("new window of ") && line.find(part) != std::string::npos;
        });
    };
    // The listing may show a new window a moment after the window manager does: the looks
    // are 0.15 s apart on the test's clock.
    const auto waitFor = [&](const std::function<bool()>& done) {
        // Each look waits up to 300 ms of real time for `done`, and only then does the clock move
        // on by one interval. Both the event loop and the clock have to advance, since the host's
        // own looks are timed by the clock.
        for (int look = 0; look < int(HostWatches::followLooks) && !done(); ++look) {
            runUntil(done, 300ms);
            clock.advance(HostWatches::followInterval);
        }
        return done();
    };

    // An action 9 s ago is within the 10 s, so the second window is announced. Below, 11 s ago is
    // outside them and the third is only logged.
    sessions[0]->lastAction = clock.now() - 9;
    const auto second = shareable();
    ASSERT_TRUE(waitFor([&] { return announced(second); }));
    EXPECT_TRUE(newWindowLine("\u201cDraft\u201d: sent to Atelier after "));

    sessions[0]->lastAction = clock.now() - 11;
    const auto third = shareable();
    // For a window that is not sent, the log line is the thing to wait for. Checking for a missing
    // message alone would pass before the host had even seen the window.
    ASSERT_TRUE(waitFor([&] { return newWindowLine(": not sent, no viewer did anything in it within 10 s"); }));
    EXPECT_FALSE(announced(third));

    viewer->connection->send(Signal::Close{session, std::nullopt});
    roundTrip(*viewer);
    clock.advance(0);
    const auto seen = countStarting("new window of ");
    // The action is fresh again, so the fourth window cannot be passed over for want of one. What
    // keeps it unnoticed must be the end of the watch.
    sessions[0]->lastAction = clock.now();
    const auto fourth = shareable();
    runFor(200ms);
    clock.advance(2);
    // An announcement sent before the pong would arrive before it, so after this round trip a
    // missing one is really missing.
    roundTrip(*viewer);
    EXPECT_EQ(countStarting("new window of "), seen);
    EXPECT_FALSE(announced(fourth));
}

}  // namespace
}  // namespace duvo::test
