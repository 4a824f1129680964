/*
 * Runs the viewer controller against in-process test hosts to check how pairing, returning with a
 * stored token and being refused leave its state, its log and the stored host list. A test starts
 * a host, makes the viewer and reports the host through update, which sets off the connection.
 * Hosts meant to be known already are written to the store with knownTo before the viewer is made.
 * Two kinds of time are in play: clock moves the controller's timers by hand, while runUntil and
 * runFor let real socket traffic through. A delay therefore passes only when a test advances the
 * clock, and network effects need a wait afterwards.
 */
#include "DuvoKit/Core/Json.h"
#include "ViewerFixture.h"

#include "DuvoKit/Protocol/Frame.h"
#include "DuvoPlatform/Secrets/Secrets.h"

namespace duvo::test {
namespace {

using namespace std::chrono_literals;

// Follows one host through a first pairing and a later return. The two ways in log differently:
// pairing writes "paired with", a return by token writes "authenticated to", so one line of each
// is expected by the end.
TEST_F(ViewerTest, PairsThroughBothCodesThenComesBackWithItsToken) {
    makeViewer();
    auto& host = startHost();
    pairWith(host);
    EXPECT_EQ(countStarting("paired with Studio (certificate " + host.fingerprint().substr(0, 8) + ") via Studio at "),
              1u);
    // The stored record is keyed by the certificate fingerprint, with the name and the colour
    // index beside it. Index 0 is what makes the link below show palette[0].
    auto stored = storedHosts();
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].certificate, host.fingerprint());
    EXPECT_EQ(stored[0].name, "Studio");
    EXPECT_EQ(stored[0].accent, 0);
    EXPECT_EQ(viewer->hosts(), stored);
    const auto link = authenticatedLink();
    EXPECT_EQ(link->hostName, "Studio");
    EXPECT_EQ(link->accent, MacAccent::palette[0]);
    EXPECT_EQ(viewer->failures("Studio"), std::nullopt);
    // The host heard this Mac's model and its first ping.
    ASSERT_TRUE(runUntil([&] { return host.received.size() >= 2; }));
    // Order matters here: the viewer introduces itself before it starts measuring the clock.
    EXPECT_EQ(host.received[0], Signal(Signal::ViewerInfo{"Viewer1,1"}));
    EXPECT_TRUE(host.received[1].is<Signal::ClockPing>());

    // The host goes away and comes back: the viewer answers the challenge with its token.
    host.peer()->close("Duvo quit");
    // Checking holds for as long as the clock stands still, because the reconnect waits on a
    // timer. The 2 s advanced below let it run.
    ASSERT_TRUE(runUntil([&] { return stateOf("Studio") == Mac::State{Mac::Checking{}}; }));
    // The reason after the colon may differ with how the close reaches the viewer, so any single
    // ended line is accepted.
    EXPECT_TRUE(logged("connection to Studio ended: closed") || countStarting("connection to Studio ended: ") == 1);
    clock.advance(2);
    ASSERT_TRUE(runUntil([&] { return stateOf("Studio") == Mac::State{Mac::Connected{}}; }));
    // The total covers the pairing as well as the return, so one needless reconnect would already
    // fail it.
    EXPECT_EQ(host.accepted, 3);
    EXPECT_EQ(countStarting("authenticated to Studio (certificate "), 1u);
    EXPECT_EQ(storedHosts(), stored);
}

TEST_F(ViewerTest, AHostThatRenamedItselfIsStoredUnderItsNewNameAndAnUnchangedOneIsNotSaved) {
    auto& host = startHost();
    knownTo(host);
    makeViewer();
    viewer->update({nearbyHost(host)});
    authenticatedLink();
    // Taken after the first authentication, so that writes made while setting up don't count as
    // the rename's save.
    const auto writes = store->writes;
    viewer->link("Studio")->connection->close("test");
    // Renamed while the link is down and before the clock moves, so the next handshake is the
    // first to carry the new name.
    host.name = "Studio Pro";
    clock.advance(2);
    ASSERT_TRUE(runUntil([&] { return store->writes > writes; }));
    EXPECT_EQ(storedHosts()[0].name, "Studio Pro");
    // The link is still found under "Studio", the name the host was reported nearby with; the name
    // it gives itself lives in hostName.
    EXPECT_EQ(viewer->link("Studio")->hostName, "Studio Pro");
    // The accent stored with the host colours its link.
    EXPECT_EQ(viewer->link("Studio")->accent, MacAccent::palette[3]);
    // Second half: the same reconnect with an unchanged name. The short run after authentication
    // gives a late save time to show before the counter is compared.
    const auto after = store->writes;
    viewer->link("Studio")->connection->close("test");
    clock.advance(2);
    authenticatedLink();
    runFor(20ms);
    EXPECT_EQ(store->writes, after);
}

// Refusals from the host: the Mac's state and text, the log line, and no reconnect.
struct RefusalCase {
    Refusal refusal;
    Mac::State state;
};

class ViewerRefusalTable : public ViewerTest, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(ViewerRefusalTable, ShowsTheRefusalAndDoesNotReconnect) {
    auto& host = startHost();
    knownTo(host);
    const auto refusal = GetParam().refusal;
    // Answers the viewer's first message with the refusal, in place of the challenge that would
    // lead to the token.
    host.script = [refusal](SignalConnection& connection, const Signal&) {
        connection.send(Signal::Refused{refusal}, "refused: " + std::string(rawValue(refusal)));
    };
    makeViewer();
    viewer->update({nearbyHost(host)});
    ASSERT_TRUE(runUntil([&] { return viewer->linkCount() == 0; }));
    EXPECT_EQ(stateOf("Studio"), GetParam().state);
    const auto name = std::string(rawValue(refusal));
    EXPECT_TRUE(logged("refused by Studio: " + name));
    // A minute is far beyond the 2 s after which a host that answered busy is asked again, so a
    // second connection would show here if one had been scheduled.
    clock.advance(60);
    runFor(50ms);
    EXPECT_EQ(host.accepted, 1);
    // A refusal is an answer, so it isn't counted as a failed attempt to reach the host.
    EXPECT_EQ(viewer->failures("Studio"), std::nullopt);
    // Only the token refusal forgets the host.
    EXPECT_EQ(storedHosts().size(), refusal == Refusal::unknownToken ? 0u : 1u);
}

// Declined leads back to NotPaired, from where pairing can be asked for again; the other rows give
// Unavailable with a text of their own. The refusal's raw value doubles as the test name, so it
// has to be unique and a valid identifier.
INSTANTIATE_TEST_SUITE_P(
    Refusals, ViewerRefusalTable,
    ::testing::Values(RefusalCase{Refusal::unknownToken, Mac::Unavailable{ViewerController::noLongerKnown}},
                      RefusalCase{Refusal::tooManyAttempts, Mac::Unavailable{ViewerController::tooManyAttempts}},
                      RefusalCase{Refusal::declined, Mac::NotPaired{}},
                      RefusalCase{Refusal::versionMismatch, Mac::Unavailable{ViewerController::anotherVersion}},
                      RefusalCase{Refusal::unexpected, Mac::Unavailable{ViewerController::interrupted}}),
    [](const auto& row) { return std::string(rawValue(row.param.refusal)); });

// A host that cannot read its paired Macs yet answers a returning viewer `busy`: the viewer
// keeps the host and asks again after the back-off, as for a host it could not reach.
TEST_F(ViewerTest, AReturningViewerToldBusyAsksAgainLater) {
    auto& host = startHost();
    knownTo(host);
    host.script = [](SignalConnection& connection, const Signal&) {
        connection.send(Signal::Refused{Refusal::busy}, "refused: busy");
    };
    makeViewer();
    viewer->update({nearbyHost(host)});
    // The accepted count shows that the link ended after reaching the host, not because the
    // connection failed.
    ASSERT_TRUE(runUntil([&] { return viewer->linkCount() == 0 && host.accepted == 1; }));
    EXPECT_EQ(stateOf("Studio"), Mac::State{Mac::Unavailable{ViewerController::answeringAnother}});
    EXPECT_TRUE(logged("refused by Studio: busy"));
    // Brackets the back-off: nothing at 1.9 s, a second connection at 1.9 + 0.1 = 2.0 s. The run
    // in between gives an early attempt time to arrive and be counted.
    clock.advance(1.9);
    runFor(50ms);
    EXPECT_EQ(host.accepted, 1);
    clock.advance(0.1);
    ASSERT_TRUE(runUntil([&] { return host.accepted == 2; }));
    EXPECT_EQ(storedHosts().size(), 1u);
}

TEST_F(ViewerTest, AForgottenTokenRevokesOnlyTheKeptWindowsOfThatCertificate) {
    auto& host = startHost();
    knownTo(host);
    // A second paired host that calls itself by the same name.
    auto list = fromJson<std::vector<TrustedHost>>(parseJson(store->stored(Secrets::trustedHostsAccount)));
    // Same name, different certificate. The record goes into the store before the viewer is made,
    // so the viewer starts out with both hosts.
    list.push_back(TrustedHost{.certificate = std::string(64, 'b'), .token = "u", .name = "Studio", .accent = 1});
    const auto text = dumpJson(toJson(list));
    store->write(Bytes(text.begin(), text.end()), Secrets::trustedHostsAccount);
    makeViewer();
    auto ofThisHost = std::make_shared<FakeSession>();
    ofThisHost->restorable = true;
    auto ofTheOther = std::make_shared<FakeSession>();
    ofTheOther->restorable = true;
    // The two kept windows differ in their certificate alone, so revoking by name would hit both.
    viewer->keep(ofThisHost, host.fingerprint(), "Studio");
    viewer->keep(ofTheOther, std::string(64, 'b'), "Studio");

    // With its viewers gone the host no longer knows the token, and the viewer drops that host's
    // record.
    host.viewers.clear();
    viewer->update({nearbyHost(host)});
    ASSERT_TRUE(runUntil([&] { return viewer->linkCount() == 0; }));
    EXPECT_EQ(stateOf("Studio"), Mac::State{Mac::Unavailable{ViewerController::noLongerKnown}});
    EXPECT_EQ(ofThisHost->calls, std::vector<std::string>{"revoked"});
    // Not revoked: kept under the same name, it shows that name offline as the picker does.
    EXPECT_EQ(ofTheOther->calls, std::vector<std::string>{"offline"});
    const auto stored = storedHosts();
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].certificate, std::string(64, 'b'));
    EXPECT_EQ(viewer->hosts(), stored);
}

// A host is recognised by its certificate. One that shows a paired name with another certificate
// is treated as a stranger: it becomes NotPaired, and the existing record stays as it was.
TEST_F(ViewerTest, AnotherCertificateUnderAPairedNameIsNotTrustedAndNothingIsSaved) {
    auto& impostor = startHost(otherIdentity());
    auto& paired = startHost();
    knownTo(paired);
    // The impostor would accept the token, were it sent.
    impostor.viewers = paired.viewers;
    makeViewer();
    const auto stored = store->stored(Secrets::trustedHostsAccount);
    // Counted after the viewer is made, so only writes caused by meeting this host would show.
    const auto writes = store->writes;
    viewer->update({nearbyHost(impostor)});
    ASSERT_TRUE(runUntil([&] { return stateOf("Studio") == Mac::State{Mac::NotPaired{}}; }));
    EXPECT_FALSE(impostor.authenticated);
    EXPECT_EQ(store->writes, writes);
    EXPECT_EQ(store->stored(Secrets::trustedHostsAccount), stored);
}

TEST_F(ViewerTest, AFailedSaveLeavesTheHostsAsTheyWereButTheLinkWorks) {
    makeViewer();
    auto& host = startHost();
    // Fails the save alone: the exchange with the host still completes, so the link stays up while
    // the host list remains empty and the problem text explains why.
    store->failWrites = true;
    pairWith(host);
    EXPECT_TRUE(viewer->hosts().empty());
    ASSERT_TRUE(viewer->problem());
    EXPECT_TRUE(viewer->problem()->starts_with("Couldn't save the pairing: "));
    EXPECT_EQ(countStarting("saving the paired hosts failed: "), 1u);
    EXPECT_TRUE(authenticatedLink());
}

TEST_F(ViewerTest, ADeclinedPairingLeavesTheMacNotPaired) {
    makeViewer();
    auto& host = startHost();
    viewer->update({nearbyHost(host)});
    // Pairing isn't started by discovery. An unknown host first settles as NotPaired, and pair
    // then begins the exchange that shows a code.
    ASSERT_TRUE(runUntil([&] { return stateOf("Studio") == Mac::State{Mac::NotPaired{}}; }));
    viewer->pair("Studio");
    ASSERT_TRUE(runUntil([&] { return host.code.has_value(); }));
    host.decline();
    ASSERT_TRUE(runUntil([&] { return viewer->linkCount() == 0; }));
    EXPECT_EQ(stateOf("Studio"), Mac::State{Mac::NotPaired{}});
    EXPECT_TRUE(logged("refused by Studio: declined"));
}

TEST_F(ViewerTest, CancellingAPairingLeavesTheMacNotPairedAndConfirmingTwiceSendsOnce) {
    makeViewer();
    auto& host = startHost();
    host.pairingRefusal = std::nullopt;
    viewer->update({nearbyHost(host)});
    ASSERT_TRUE(runUntil([&] { return stateOf("Studio") == Mac::State{Mac::NotPaired{}}; }));
    viewer->pair("Studio");
    // The Pairing state can be there before its code is, so the wait is for the code itself.
    ASSERT_TRUE(runUntil([&] {
        const auto state = stateOf("Studio");
        return state && state->is<Mac::Pairing>() && state->as<Mac::Pairing>()->code;
    }));
    EXPECT_EQ(stateOf("Studio"), Mac::State{Mac::Pairing{host.code}});
    int confirms = 0;
    // Installed once the code is showing, so it counts what arrives from here on. Adding the bool
    // gives 1 for a Confirm and 0 for other messages.
    host.script = [&](SignalConnection&, const Signal& signal) { confirms += signal.is<Signal::Confirm>(); };
    viewer->confirmPairing("Studio");
    viewer->confirmPairing("Studio");
    runFor(50ms);
    EXPECT_EQ(confirms, 1);
    viewer->cancelPairing("Studio");
    // Checked without running the event loop: cancelling drops the link before it returns.
    EXPECT_EQ(viewer->linkCount(), 0u);
    EXPECT_EQ(stateOf("Studio"), Mac::State{Mac::NotPaired{}});
    EXPECT_TRUE(logged("Studio not reachable: pairing cancelled; trying again"));
}

TEST_F(ViewerTest, AMessageOtherThanTheChallengeFirstIsRefusedAsUnexpected) {
    auto& host = startHost();
    knownTo(host);
    makeViewer();
    // Set before update starts the connection, so this is the host's first message. The viewer
    // itself makes the refusal that is logged, and the stored host survives it.
    host.script = [](SignalConnection& connection, const Signal&) { connection.send(Signal::ListWindows{}); };
    viewer->update({nearbyHost(host)});
    ASSERT_TRUE(runUntil([&] { return viewer->linkCount() == 0; }));
    EXPECT_EQ(stateOf("Studio"), Mac::State{Mac::Unavailable{ViewerController::interrupted}});
    EXPECT_TRUE(logged("refused by Studio: unexpected"));
    EXPECT_EQ(storedHosts().size(), 1u);
}

// A host speaking another protocol version: the viewer refuses it and shows the note.
TEST_F(ViewerTest, AFrameOfAnotherProtocolVersionShowsTheVersionNote) {
    const auto certificate = TestCertificate::make(home() / "version-host");
    TestListener listener(certificate.serverConfiguration());
    std::vector<std::unique_ptr<QSslSocket>> accepted;
    listener.onAccepted = [&](std::unique_ptr<QSslSocket> socket) {
        auto* raw = socket.get();
        QObject::connect(raw, &QSslSocket::encrypted, [raw] {
            // Written by hand because the frame must claim version 16, while this side speaks 17.
            const std::string body = R"({"version":16,"signal":{"challenge":{"name":"Studio","commitment":"x"}}})";
            QByteArray bytes;
            const auto size = static_cast<std::uint32_t>(body.size());
            // The length goes first as four bytes, highest first. This body has 72 characters, so
            // the shifts 24, 16, 8 and 0 give 00 00 00 48 in hex.
            for (int shift = 24; shift >= 0; shift -= 8) bytes.append(static_cast<char>((size >> shift) & 0xff));
            bytes.append(body.data(), static_cast<qsizetype>(body.size()));
            raw->write(bytes);
        });
        // Started after the handler is connected, so the encrypted signal can't be missed. The
        // socket then moves into accepted, which keeps it open and the raw pointer valid after
        // this callback returns.
        raw->startServerEncryption();
        accepted.push_back(std::move(socket));
    };
    makeViewer();
    viewer->update({Discovery::Nearby{"Studio", {"127.0.0.1", listener.port()}, {}}});
    ASSERT_TRUE(runUntil([&] { return viewer->linkCount() == 0; }));
    // The frame's own version number tells the viewer which side is older, so the note is more
    // exact than the one for a versionMismatch refusal.
    EXPECT_EQ(stateOf("Studio"), Mac::State{Mac::Unavailable{ViewerController::olderDuvo}});
    EXPECT_TRUE(logged("Studio runs an older Duvo (protocol 16, here 17): it updates itself"));
    EXPECT_TRUE(viewer->hosts().empty());
}

}  // namespace
}  // namespace duvo::test
