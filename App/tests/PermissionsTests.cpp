/*
 * Checks that a host's paired viewers, permissions and sharing switch stay in step with its store,
 * its open connections and its log. The tests make a host, turn sharing on, and mostly pair a
 * viewer before the step under test. Two kinds of time run side by side: runUntil and runFor let
 * real traffic through, while clock.advance moves the host's own delays and retries. The store's
 * failReads and failWrites switches are flipped around chosen steps, so what the host holds in
 * memory can differ from what is stored.
 */
#include "DuvoKit/Core/Json.h"
#include "HostFixture.h"

#include <QProcess>
#include <QTcpServer>

namespace duvo::test {
namespace {

using namespace std::chrono_literals;

// Searches from the newest message back, so an older state never hides a later one. The result is
// empty until a first state has come, so callers wait for one before they dereference it.
std::optional<HostState> lastHostState(const TestViewer& viewer) {
    for (auto it = viewer.received.rbegin(); it != viewer.received.rend(); ++it) {
        if (const auto* state = it->as<Signal::HostStateMessage>()) return state->value;
    }
    return std::nullopt;
}

// The same Mac connecting again with the token it was given.
std::unique_ptr<TestViewer> reconnect(std::uint16_t port, const TestViewer& paired) {
    // A new object starts with no received messages, refusal or close of its own. The device ID
    // and token are carried over and the old viewer is left as it is, so both can be connected at
    // once as one device.
    auto again = std::make_unique<TestViewer>();
    again->deviceID = paired.deviceID;
    again->trusted = paired.trusted;
    return connectViewer(port, std::move(again));
}

TEST_F(HostTest, APermissionChangeReachesStorageAndEveryOpenConnection) {
    makeController(testOptions());
    host->setSharing(true);
    auto viewer = pairViewer();
    auto second = reconnect(host->port(), *viewer);
    ASSERT_TRUE(runUntil([&] { return second->authenticated && lastHostState(*second); }));

    // The choices are control, sound and clipboard, in that order. An empty one leaves that
    // permission as it was, which is why the log line still says sound is off.
    host->setPermission(viewer->deviceID, false, std::nullopt, true);
    EXPECT_TRUE(logged("Atelier: keyboard and mouse off, App sound off, clipboard on"));
    ASSERT_TRUE(runUntil([&] {
        const auto one = lastHostState(*viewer);
        const auto two = lastHostState(*second);
        return one && two && !one->control && one->clipboard && !two->control && two->clipboard;
    }));
    EXPECT_EQ(storedList(*store)[0].permissions, (Permissions{.control = false, .clipboard = true}));

    // View-only keeps control off whatever the permission says.
    QSettings().setValue("DuvoViewOnly", true);
    // The stored permission and the one in force part here: storage takes the true, while the
    // state sent to viewers stays false.
    host->setPermission(viewer->deviceID, true, std::nullopt, std::nullopt);
    // No new value is expected, so there is no condition to wait for. The pause gives a wrong
    // state time to arrive before the check.
    runFor(100ms);
    EXPECT_TRUE(storedList(*store)[0].permissions.control);
    EXPECT_FALSE(lastHostState(*viewer)->control);

    // A device that is not paired changes nothing and says nothing.
    const auto writes = store->writes;
    // Both counts are taken before the two calls, so a write or a log line from either one shows.
    const auto lines = hostLines().size();
    host->setPermission(Uuid::random(), false, false, false);
    host->revoke(Uuid::random());
    EXPECT_EQ(store->writes, writes);
    EXPECT_EQ(hostLines().size(), lines);
}

TEST_F(HostTest, RevokingClosesTheViewerAndItsTokenNoLongerWorks) {
    makeController(testOptions());
    host->setSharing(true);
    auto viewer = pairViewer();
    host->revoke(viewer->deviceID);
    EXPECT_TRUE(logged("Atelier revoked here: it must pair again"));
    // The record goes at once, but the connection stays in connected() until it has really closed,
    // which is waited for further down.
    EXPECT_TRUE(host->viewers().empty());
    EXPECT_TRUE(storedList(*store).empty());
    // Real time alone passes here. The closing delay runs on the test's clock, so the viewer stays
    // open until the advance of 0.3 s.
    runFor(100ms);
    EXPECT_FALSE(viewer->closed());  // it stays a moment, so what was sent can leave
    clock.advance(0.3);
    ASSERT_TRUE(runUntil([&] { return viewer->closed(); }));
    ASSERT_TRUE(runUntil([&] { return host->connected().empty(); }));
    EXPECT_TRUE(logged("Atelier disconnected: revoked on this Mac"));

    auto again = reconnect(host->port(), *viewer);
    ASSERT_TRUE(runUntil([&] { return again->closed(); }));
    EXPECT_EQ(again->refused, Refusal::unknownToken);
}

// The store fails while the person revokes a viewer: the record stays stored, but this run
// refuses the old token all the same, and a later save does not bring the record back.
TEST_F(HostTest, ARevocationTheStoreRefusedStillHolds) {
    makeController(testOptions());
    host->setSharing(true);
    auto viewer = pairViewer();
    auto other = std::make_unique<TestViewer>();
    other->name = "Bureau";
    other = pairViewer(std::move(other));

    // Set after both pairings, since those have to be stored for the test to start with two
    // records.
    store->failWrites = true;
    host->revoke(viewer->deviceID);
    EXPECT_FALSE(logged("Atelier revoked here: it must pair again"));
    EXPECT_TRUE(logged("saving the paired viewers failed: the store is full"));
    clock.advance(0.3);
    ASSERT_TRUE(runUntil([&] { return viewer->closed(); }));
    EXPECT_EQ(storedList(*store).size(), 2u);

    auto again = reconnect(host->port(), *viewer);
    ASSERT_TRUE(runUntil([&] { return again->closed(); }));
    EXPECT_EQ(again->refused, Refusal::unknownToken);

    // The next save that works leaves the revoked viewer out.
    store->failWrites = false;
    // Used here for the save it causes. The host writes its list from memory, where the revoked
    // viewer is already gone, so two stored records become one.
    host->seen(other->deviceID);
    const auto stored = storedList(*store);
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].name, "Bureau");
}

// The store fails while control is taken away: the next connection still comes without it.
TEST_F(HostTest, ALoweredPermissionTheStoreRefusedStillHolds) {
    makeController(testOptions());
    host->setSharing(true);
    auto viewer = pairViewer();
    store->failWrites = true;
    host->setPermission(viewer->deviceID, false, std::nullopt, std::nullopt);
    EXPECT_FALSE(logged("Atelier: keyboard and mouse off, App sound off, clipboard off"));
    EXPECT_TRUE(storedList(*store)[0].permissions.control);

    auto again = reconnect(host->port(), *viewer);
    ASSERT_TRUE(runUntil([&] { return again->authenticated && lastHostState(*again); }));
    // What was granted at connection and the state sent afterwards are checked apart, as both must
    // carry the lowered value.
    EXPECT_FALSE(again->granted->control);
    EXPECT_FALSE(lastHostState(*again)->control);

    store->failWrites = false;
    // This save comes from an unrelated change, yet it carries the lowered control along, because
    // the whole record is written from memory.
    host->seen(viewer->deviceID);
    EXPECT_FALSE(storedList(*store)[0].permissions.control);
}

// A choice the store refused does not outlive the person's next choice.
TEST_F(HostTest, TheNewestPermissionChoiceIsTheOneStored) {
    makeController(testOptions());
    host->setSharing(true);
    auto viewer = pairViewer();
    store->failWrites = true;
    host->setPermission(viewer->deviceID, false, std::nullopt, std::nullopt);
    store->failWrites = false;
    // Storage held true all along, as the first choice never reached it. The check on storage
    // would fail if the refused false were written now, and the log line shows that this second
    // save went through.
    host->setPermission(viewer->deviceID, true, std::nullopt, std::nullopt);
    EXPECT_TRUE(storedList(*store)[0].permissions.control);
    EXPECT_TRUE(logged("Atelier: keyboard and mouse on, App sound off, clipboard off"));
}

// The stored list could not be read at start: a pairing afterwards must not replace it with
// the one new record, and the viewer is not told it is paired when this Mac cannot keep it.
TEST_F(HostTest, AfterAFailedReadAPairingLeavesTheStoredListAlone) {
    TrustedViewer earlier(Uuid::random(), Uuid::random(), "Bureau", std::string(64, 'b'), Permissions{.control = true},
                          Date{700'000'000});
    // Kept as text so the store can be compared exactly at the end: even the same record written
    // in another form would show.
    const auto text = dumpJson(toJson(std::vector{earlier}));
    store->write(Bytes(text.begin(), text.end()), "trusted-viewers");
    // Reads fail just while the host is made, which is when it first reads the list. The clock is
    // not advanced in this test, so the pairing meets a host whose list is still unread.
    store->failReads = true;
    makeController(testOptions());
    store->failReads = false;
    ASSERT_EQ(host->problem(), "Couldn't read the paired Macs: the store is locked");
    host->setSharing(true);
    EXPECT_EQ(host->problem(), std::nullopt);

    auto viewer = connectViewer(host->port());
    // Both sides must have reached the code step before either confirms. The pairing then fails at
    // saving, not for want of a confirmation.
    ASSERT_TRUE(runUntil([&] { return viewer->code && host->request(); }));
    viewer->confirm();
    host->confirm(true, false, false);
    ASSERT_TRUE(runUntil([&] { return viewer->closed(); }));
    EXPECT_FALSE(viewer->paired);
    EXPECT_EQ(viewer->refused, Refusal::unexpected);
    EXPECT_EQ(store->stored(), text);
    EXPECT_TRUE(host->connected().empty());
    EXPECT_EQ(host->request(), std::nullopt);
    ASSERT_TRUE(host->problem());
    EXPECT_TRUE(host->problem()->starts_with("Couldn't save the pairing: ")) << *host->problem();
}

// The keyring is still locked when the host starts: a returning viewer is asked to come back
// (busy), not told it is unknown, and once a later read succeeds it is let in again.
TEST_F(HostTest, AFailedReadIsTriedAgainAndReturningViewersWaitMeanwhile) {
    makeController(testOptions());
    host->setSharing(true);
    auto viewer = pairViewer();
    viewer->connection->close("Duvo quit");
    ASSERT_TRUE(runUntil([&] { return host->connected().empty(); }));
    // Ends the first run. The store outlives the host and keeps the record, so the next host has a
    // viewer to find once reading works.
    host.reset();

    store->failReads = true;
    makeController(testOptions());
    host->setSharing(true);
    // An empty list here means unread, not that nobody is paired, so the viewer below must get
    // busy and not unknownToken.
    ASSERT_TRUE(host->viewers().empty());
    auto early = reconnect(host->port(), *viewer);
    ASSERT_TRUE(runUntil([&] { return early->closed(); }));
    EXPECT_EQ(early->refused, Refusal::busy);
    clock.advance(2);
    EXPECT_EQ(countStarting("reading the paired viewers failed: "), 1u);  // said once

    store->failReads = false;
    // The read that works is the third, so two have failed by now, although the failure was logged
    // once. The advance runs the retry itself, so the list can be checked straight away.
    clock.advance(4);
    ASSERT_EQ(host->viewers().size(), 1u);
    EXPECT_TRUE(logged("read the paired viewers at attempt 3"));
    EXPECT_EQ(host->problem(), std::nullopt);
    auto back = reconnect(host->port(), *viewer);
    ASSERT_TRUE(runUntil([&] { return back->authenticated; }));
    // A minute more would bring further attempts if the retries did not end with the first
    // success.
    clock.advance(60);
    EXPECT_FALSE(logged("read the paired viewers at attempt 4"));
}

// Lists the services on the network by running the Avahi browser to its end. Resolving is needed
// because the model is in the service's text record, not in its name. The wait is in milliseconds
// and blocks, so the test's event loop stands still for up to 10 s.
std::string browse() {
    QProcess avahi;
    avahi.start("avahi-browse", {"--parsable", "--terminate", "--resolve", "--no-db-lookup", "_duvo._tcp"});
    avahi.waitForFinished(10'000);
    return avahi.readAllStandardOutput().toStdString();
}

TEST_F(HostTest, SharingOffClosesEveryConnectionAMomentLaterAndUnpublishes) {
    auto options = testOptions();
    options.port = HostController::defaultPort;
    host = HostController::make(hostIdentity(), store, "Studio " + Uuid::random().text().substr(0, 8), std::move(options));
    // Set before sharing starts, because the first read of the model happens then.
    model = "TestModel1,1";
    host->setSharing(true);
    host->setSharing(true);  // once
    ASSERT_TRUE(host->sharing());
    EXPECT_EQ(host->port(), HostController::defaultPort);
    EXPECT_EQ(host->state().model, "TestModel1,1");

    std::string listed;
    // The limit is longer than usual, as publishing takes time and one browse alone may take 10 s.
    ASSERT_TRUE(runUntil(
        [&] {
            listed = browse();
            return listed.find("Studio") != std::string::npos && listed.find("model=TestModel1,1") != std::string::npos;
        },
        20s))
        << listed;

    auto first = pairViewer();
    // A second connection left at the code step, so that turning sharing off is tried on a paired
    // viewer and on one still waiting.
    auto pending = connectViewer(host->port());
    ASSERT_TRUE(runUntil([&] { return pending->code && host->request(); }));

    host->setSharing(false);
    EXPECT_FALSE(host->sharing());
    // The host forgets its request and peers at once, while the sockets stay open until the clock
    // has moved 0.3 s.
    EXPECT_EQ(host->request(), std::nullopt);
    EXPECT_TRUE(host->connected().empty());
    EXPECT_EQ(host->peerCount(), 0u);
    EXPECT_TRUE(logged("stopped sharing"));
    runFor(100ms);
    EXPECT_FALSE(first->closed());
    EXPECT_FALSE(pending->closed());
    clock.advance(0.3);
    ASSERT_TRUE(runUntil([&] { return first->closed() && pending->closed(); }));
    ASSERT_TRUE(runUntil([&] { return logged("Atelier disconnected: sharing turned off"); }));

    const auto lines = hostLines().size();
    host->setSharing(false);  // already off: nothing
    EXPECT_EQ(hostLines().size(), lines);

    ASSERT_TRUE(runUntil([&] { return browse().find("Studio") == std::string::npos; }));
}

// The model name read while sharing starts: every 0.25 s until it is known, at most 40 reads.
TEST_F(HostTest, TheModelIsPublishedOnceKnownAndAskedForFortyTimesAtMost) {
    int reads = 0;
    auto options = testOptions();
    // Captures by reference, so a later change to the model is seen by the next read.
    options.model = [&]() -> std::optional<std::string> {
        ++reads;
        return model;
    };
    makeController(std::move(options));
    host->setSharing(true);
    EXPECT_EQ(reads, 1);
    // One read came when sharing started and three more follow at 0.25, 0.5 and 0.75 s, which
    // makes four.
    clock.advance(0.25 * 3);
    EXPECT_EQ(reads, 4);
    EXPECT_EQ(host->state().model, std::nullopt);
    model = "Late1,1";
    clock.advance(0.25);
    EXPECT_EQ(reads, 5);
    EXPECT_EQ(host->state().model, "Late1,1");
    // Long enough for the 35 reads left under the limit, which would take 8.75 s, so a count still
    // at five shows that the reads stopped.
    clock.advance(30);
    EXPECT_EQ(reads, 5);

    // Never known: forty reads, then it gives up.
    host->setSharing(false);
    model.reset();
    reads = 0;
    auto again = testOptions();
    again.model = [&]() -> std::optional<std::string> {
        ++reads;
        return std::nullopt;
    };
    host->shutdown();
    makeController(std::move(again));
    host->setSharing(true);
    // The first read comes at once and the other 39 take 9.75 s, so a minute leaves ample room for
    // a forty-first.
    clock.advance(60);
    EXPECT_EQ(reads, 40);
}

TEST_F(HostTest, APortAlreadyTakenLeavesSharingOffWithTheProblem) {
    auto holder = std::make_unique<QTcpServer>();
    // Port 0 lets the system pick a free port, which the holder then keeps occupied for the host
    // to run into.
    ASSERT_TRUE(holder->listen(QHostAddress::Any, 0));
    auto options = testOptions();
    options.port = holder->serverPort();
    makeController(std::move(options));
    host->setSharing(true);
    EXPECT_FALSE(host->sharing());
    ASSERT_TRUE(host->problem());
    EXPECT_TRUE(host->problem()->starts_with("Sharing couldn't start: ")) << *host->problem();
    EXPECT_EQ(countStarting("starting the listener failed: "), 1u);

    // Tried again once the port is free.
    holder.reset();
    // The same host tries the same port again. Success also clears the problem left by the first
    // attempt.
    host->setSharing(true);
    EXPECT_TRUE(host->sharing());
    EXPECT_EQ(host->problem(), std::nullopt);
}

TEST_F(HostTest, ShutdownClosesEveryConnectionWithDuvoQuit) {
    makeController(testOptions());
    host->setSharing(true);
    auto viewer = pairViewer();
    auto pending = connectViewer(host->port());
    ASSERT_TRUE(runUntil([&] { return pending->code && host->request(); }));
    host->shutdown();
    EXPECT_TRUE(host->sharing());  // shutdown leaves the switch as it was
    EXPECT_EQ(host->port(), 0);
    EXPECT_EQ(host->peerCount(), 0u);
    EXPECT_EQ(host->request(), std::nullopt);
    EXPECT_TRUE(host->connected().empty());
    EXPECT_TRUE(logged("Atelier disconnected: Duvo quit"));
    // The clock is not advanced, unlike after a revocation or sharing turned off: shutdown closes
    // the connections without that short delay.
    ASSERT_TRUE(runUntil([&] { return viewer->closed() && pending->closed(); }));
}

}  // namespace
}  // namespace duvo::test
