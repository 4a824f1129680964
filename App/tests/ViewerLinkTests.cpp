#include "ViewerFixture.h"

namespace duvo::test {
namespace {

using namespace std::chrono_literals;
using Endpoint = SignalConnection::Endpoint;

struct EndpointCase {
    std::string text;
    std::optional<Endpoint> expected;
};

class EndpointTable : public ::testing::TestWithParam<EndpointCase> {};

TEST_P(EndpointTable, ReadsTheAddress) { EXPECT_EQ(ViewerController::endpoint(GetParam().text), GetParam().expected); }

INSTANTIATE_TEST_SUITE_P(Cases, EndpointTable,
                         ::testing::Values(EndpointCase{"studio.local", Endpoint{"studio.local", 9743}},
                                           EndpointCase{"  192.168.1.20:9000\t", Endpoint{"192.168.1.20", 9000}},
                                           EndpointCase{"[fe80::1]:9000", Endpoint{"fe80::1", 9000}},
                                           EndpointCase{"[fe80::1]", Endpoint{"fe80::1", 9743}},
                                           EndpointCase{"[fe80::1]x", Endpoint{"fe80::1", 9743}},
                                           EndpointCase{"fe80::1", Endpoint{"fe80::1", 9743}},
                                           EndpointCase{"studio.local:", std::nullopt},
                                           EndpointCase{"studio.local:70000", std::nullopt},
                                           EndpointCase{"studio.local:9x", std::nullopt},
                                           EndpointCase{"my studio", std::nullopt},
                                           EndpointCase{"", std::nullopt},
                                           EndpointCase{"  ", std::nullopt},
                                           EndpointCase{":9000", std::nullopt}));

TEST(BackOff, DoublesFromTwoSecondsUpToThirty) {
    const std::vector<int> expected{2, 4, 8, 16, 30, 30};
    for (int failures = 1; failures <= 6; ++failures) {
        EXPECT_EQ(ViewerController::backOff(failures).count(), expected[failures - 1]) << failures << " failures";
    }
}

// An address nothing listens on: the attempt fails at once.
Endpoint closedPort() {
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost);
    return Endpoint{"127.0.0.1", probe.serverPort()};
}

TEST_F(ViewerTest, AnUnreachableNearbyMacIsTriedAgainWithBackOffAndLoggedOnce) {
    makeViewer();
    viewer->update({Discovery::Nearby{"Studio", closedPort(), std::nullopt}});
    ASSERT_TRUE(runUntil([&] { return viewer->failures("Studio") == 1; }));
    EXPECT_EQ(stateOf("Studio"), Mac::State{Mac::Unavailable{ViewerController::notReachable}});
    EXPECT_EQ(countStarting("Studio not reachable: "), 1u);
    // Not before the back-off has passed.
    clock.advance(1.9);
    EXPECT_EQ(viewer->linkCount(), 0u);
    clock.advance(0.1);
    ASSERT_TRUE(runUntil([&] { return viewer->failures("Studio") == 2; }));
    EXPECT_EQ(countStarting("Studio not reachable: "), 1u);
    clock.advance(3.9);
    EXPECT_EQ(viewer->linkCount(), 0u);
    clock.advance(0.1);
    EXPECT_TRUE(runUntil([&] { return viewer->failures("Studio") == 3; }));
}

TEST_F(ViewerTest, DiscoveryListsOtherMacsSortedAndLeavesOutOnlyThisMacsOwnService) {
    ownService = "Atelier (2)";
    makeViewer();
    auto& host = startHost();
    // Another Mac with this Mac's display name stays listed.
    viewer->update({Discovery::Nearby{"Mac 10", closedPort(), std::nullopt},
                    Discovery::Nearby{"Mac 2", closedPort(), "Mac14,2"}, Discovery::Nearby{"Atelier", host.endpoint(), {}},
                    Discovery::Nearby{"Atelier (2)", host.endpoint(), {}}});
    std::vector<std::string> names;
    for (const auto& mac : viewer->macs()) names.push_back(mac.name);
    EXPECT_EQ(names, (std::vector<std::string>{"Atelier", "Mac 2", "Mac 10"}));
    EXPECT_EQ(viewer->macs()[1].model, "Mac14,2");
    EXPECT_EQ(viewer->nearby().size(), 3u);
    EXPECT_FALSE(viewer->link("Atelier (2)"));
}

TEST_F(ViewerTest, AHostPresentingThisMacsCertificateIsDroppedAndNeverRetried) {
    ownCertificate = hostIdentity().fingerprint;
    makeViewer();
    auto& host = startHost();
    viewer->update({nearbyHost(host)});
    ASSERT_TRUE(runUntil([&] { return viewer->linkCount() == 0 && viewer->macs().empty(); }));
    EXPECT_TRUE(host.closes.empty() || host.closes.size() == 1);
    EXPECT_TRUE(viewer->nearby().empty());
    // Neither the next discovery result nor the timer nor Try Again go back to it.
    viewer->update({nearbyHost(host)});
    clock.advance(60);
    viewer->retry("Studio");
    runFor(100ms);
    EXPECT_EQ(host.accepted, 1);
    EXPECT_TRUE(viewer->macs().empty());
    EXPECT_TRUE(logged("Studio is this Mac: left out"));
}

TEST_F(ViewerTest, ANotPairedMacIsNotConnectedByDiscoveryButAnUnavailableOneIs) {
    makeViewer();
    auto& host = startHost();
    viewer->update({nearbyHost(host)});
    ASSERT_TRUE(runUntil([&] { return stateOf("Studio") == Mac::State{Mac::NotPaired{}}; }));
    EXPECT_TRUE(logged("Studio is not paired with this Mac"));
    ASSERT_TRUE(runUntil([&] { return viewer->linkCount() == 0; }));
    viewer->update({nearbyHost(host)});
    clock.advance(60);
    runFor(50ms);
    EXPECT_EQ(host.accepted, 1);

    viewer->setState("Studio", Mac::Unavailable{"x"});
    const auto announced = countStarting("Studio is announced: connecting at once");
    viewer->update({nearbyHost(host)});
    EXPECT_TRUE(runUntil([&] { return host.accepted == 2; }));
    // The attempt says it was the announcement's, not the retry timer's.
    EXPECT_EQ(countStarting("Studio is announced: connecting at once"), announced + 1);
}

TEST_F(ViewerTest, ATypedAddressIsNotRetriedByTheTimerButTryAgainReconnectsIt) {
    makeViewer();
    const auto port = closedPort().port;
    const auto typed = "127.0.0.1:" + std::to_string(port);
    viewer->connect(typed, ViewerController::Mode::reconnect);
    ASSERT_TRUE(runUntil([&] { return viewer->failures(typed) == 1; }));
    EXPECT_EQ(stateOf(typed), Mac::State{Mac::Unavailable{ViewerController::notReachable}});
    clock.advance(60);
    runFor(50ms);
    EXPECT_EQ(viewer->linkCount(), 0u);

    // Something listens there now: Try Again reaches it where it was typed.
    QTcpServer listening;
    ASSERT_TRUE(listening.listen(QHostAddress::LocalHost, port));
    viewer->retry(typed);
    EXPECT_EQ(viewer->failures(typed), std::nullopt);
    ASSERT_TRUE(viewer->link(typed));
    EXPECT_EQ(stateOf(typed), Mac::State{Mac::Checking{}});
    EXPECT_FALSE(logged("retry: " + typed + " isn't on this network now"));
    EXPECT_TRUE(runUntil([&] { return listening.hasPendingConnections(); }));

    // The next discovery result drops it once its link is gone.
    viewer->retry(typed);
    viewer->link(typed)->connection->close("test");
    viewer->update({});
    EXPECT_EQ(stateOf(typed), std::nullopt);
}

TEST_F(ViewerTest, NotAnAddressSetsTheProblemAndOpensNothing) {
    makeViewer();
    viewer->connect("my studio", ViewerController::Mode::pair);
    EXPECT_EQ(viewer->problem(), "“my studio” isn't an address Duvo can connect to.");
    EXPECT_EQ(viewer->linkCount(), 0u);
    EXPECT_TRUE(viewer->macs().empty());
}

TEST_F(ViewerTest, RetryOfAMacThatIsNotNearbyClosesItsLinkAndSaysSo) {
    makeViewer();
    auto& host = startHost();
    viewer->update({nearbyHost(host)});
    ASSERT_TRUE(viewer->link("Studio"));
    viewer->update({});
    viewer->retry("Studio");
    EXPECT_EQ(viewer->linkCount(), 0u);
    EXPECT_TRUE(logged("retry: Studio isn't on this network now"));
}

TEST_F(ViewerTest, ALinkReplacedUnderTheSameIdIsClosedAndItsSessionsEnd) {
    makeViewer();
    auto& host = startHost();
    viewer->update({nearbyHost(host)});
    const auto first = viewer->link("Studio");
    ASSERT_TRUE(first);
    auto session = std::make_shared<FakeSession>();
    first->sessions[session->id] = session;
    viewer->connect("Studio", host.endpoint(), ViewerController::Mode::reconnect);
    const auto second = viewer->link("Studio");
    EXPECT_NE(second, first);
    EXPECT_EQ(session->calls, (std::vector<std::string>{"endMedia the connection ended: replaced", "lost"}));
    // The old link's close left the Mac to the new one.
    EXPECT_EQ(stateOf("Studio"), Mac::State{Mac::Checking{}});
    EXPECT_EQ(viewer->failures("Studio"), std::nullopt);
}

// Forget pressed while the link to a paired host still authenticates: the host cannot tell who
// asks before that, so it is told once the link is; a link that ends first still takes the record
// away. Either way the Mac shows as not paired at once.
TEST_F(ViewerTest, ForgetWhileTheLinkAuthenticatesTellsTheHostOnceItIs) {
    struct Case {
        const char* what;
        bool hostAuthenticates;
    };
    for (const auto& [what, hostAuthenticates] : {Case{"authenticated", true}, Case{"ended first", false}}) {
        SCOPED_TRACE(what);
        auto& host = startHost();
        knownTo(host);
        // A host that never answers leaves the link authenticating.
        if (!hostAuthenticates) host.script = [](SignalConnection&, const Signal&) {};
        makeViewer();
        viewer->update({nearbyHost(host)});
        ASSERT_TRUE(viewer->link("Studio"));
        viewer->forget("Studio");
        EXPECT_EQ(stateOf("Studio"), Mac::State{Mac::NotPaired{}});
        if (!hostAuthenticates) {
            ASSERT_TRUE(runUntil([&] { return host.peer() != nullptr; }));
            host.peer()->close("the test ends it");
        }
        const auto forgets = [&host] {
            return std::count_if(host.received.begin(), host.received.end(),
                                 [](const Signal& signal) { return signal.is<Signal::Forget>(); });
        };
        // The record goes once the forget is sent; the host reads it when it reads it.
        ASSERT_TRUE(runUntil([&, hostAuthenticates = hostAuthenticates] {
            return storedHosts().empty() && forgets() == (hostAuthenticates ? 1 : 0);
        }))
            << storedHosts().size() << " stored, " << forgets() << " forgets";
        EXPECT_TRUE(logged("forgot Studio"));
        clock.advance(0.3);
        EXPECT_TRUE(runUntil([&] { return !viewer->link("Studio"); }));
        EXPECT_EQ(stateOf("Studio"), Mac::State{Mac::NotPaired{}});
        EXPECT_EQ(forgets(), hostAuthenticates ? 1 : 0);
        viewer->shutdown();
    }
}

// A host that comes back before its retry, on its announcement, and goes again at once: the
// retry set for the first outage does not fire early in the second; the second's own back-off
// holds.
TEST_F(ViewerTest, ARetrySetForAnOutageThatEndedDoesNotFireInTheNext) {
    auto& host = startHost();
    knownTo(host);
    makeViewer();
    viewer->update({Discovery::Nearby{"Studio", closedPort(), std::nullopt}});
    ASSERT_TRUE(runUntil([&] { return viewer->failures("Studio") == 1; }));
    clock.advance(1);
    viewer->update({nearbyHost(host)});
    const auto link = authenticatedLink();
    ASSERT_TRUE(link);
    link->connection->close("gone");
    EXPECT_EQ(viewer->linkCount(), 0u);
    clock.advance(1);
    EXPECT_EQ(viewer->linkCount(), 0u);
    clock.advance(1);
    EXPECT_EQ(viewer->linkCount(), 1u);
    EXPECT_TRUE(runUntil([&] { return host.accepted == 2; }));
}

TEST_F(ViewerTest, ShutdownClosesEveryLinkWithoutChangingAnyMac) {
    makeViewer();
    auto& host = startHost();
    viewer->update({nearbyHost(host), Discovery::Nearby{"Other", closedPort(), {}}});
    const auto studio = viewer->link("Studio");
    ASSERT_TRUE(studio);
    const auto before = viewer->macs();
    viewer->shutdown();
    EXPECT_EQ(viewer->linkCount(), 0u);
    EXPECT_EQ(viewer->macs(), before);
    EXPECT_EQ(countStarting("Studio not reachable"), 0u);
    clock.advance(60);
    EXPECT_EQ(viewer->linkCount(), 0u);
}

TEST_F(ViewerTest, AHostOfAnotherVersionShowsItsNoteAndANewerOneAsksForAnUpdate) {
    makeViewer();
    viewer->setState("Studio", Mac::Checking{});
    auto& host = startHost();
    viewer->update({nearbyHost(host)});
    const auto link = viewer->link("Studio");
    ASSERT_TRUE(link);
    viewer->otherVersion(16, "Studio");
    link->connection->close("the other Mac runs protocol 16, this one 17");
    EXPECT_EQ(stateOf("Studio"), Mac::State{Mac::Unavailable{ViewerController::olderDuvo}});
    EXPECT_TRUE(logged("Studio runs an older Duvo (protocol 16, here 17): it updates itself"));
    viewer->otherVersion(18, "Studio");
    EXPECT_EQ(updateChecks, std::vector<std::string>{"Studio runs a newer Duvo (protocol 18, here 17)"});
}

}  // namespace
}  // namespace duvo::test

namespace duvo::test {
namespace {

// What a closed link means for its Mac, by the state the Mac was in.
struct ClosedCase {
    std::string name;
    Mac::State before;
    std::optional<std::string> versionNote;  // the version the link met, when it met another
    Mac::State after;
    std::optional<int> failures;
    std::string line;  // the log line, empty for none
    bool reconnects;
};

class ClosedTable : public ViewerTest, public ::testing::WithParamInterface<ClosedCase> {};

TEST_P(ClosedTable, SetsTheMacAndSchedulesWhatFollows) {
    const auto& row = GetParam();
    makeViewer();
    auto& host = startHost();
    viewer->update({nearbyHost(host)});
    const auto link = viewer->link("Studio");
    ASSERT_TRUE(link);
    // Taken out first, so that only the close under test reaches the Mac.
    viewer->shutdown();
    viewer->setState("Studio", row.before);
    if (row.versionNote) viewer->otherVersion(16, "Studio");
    viewer->closed(*link, "closed");
    EXPECT_EQ(stateOf("Studio"), row.after);
    EXPECT_EQ(viewer->failures("Studio"), row.failures);
    if (!row.line.empty()) {
        EXPECT_TRUE(logged(row.line)) << ::testing::PrintToString(viewerLines());
    }
    EXPECT_EQ(countStarting("Studio not reachable") + countStarting("connection to Studio ended"),
              row.line.empty() || row.line.starts_with("Studio runs") ? 0u : 1u);
    // The timer reconnects a host that discovery still lists.
    clock.advance(2);
    EXPECT_EQ(viewer->linkCount(), row.reconnects ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(
    States, ClosedTable,
    ::testing::Values(
        ClosedCase{"Checking", Mac::Checking{}, {}, Mac::Unavailable{ViewerController::notReachable}, 1,
                   "Studio not reachable: closed; trying again", true},
        ClosedCase{"Pairing", Mac::Pairing{"123456"}, {}, Mac::Unavailable{ViewerController::notReachable}, 1,
                   "Studio not reachable: closed; trying again", true},
        ClosedCase{"Connected", Mac::Connected{}, {}, Mac::Checking{}, {}, "connection to Studio ended: closed", true},
        ClosedCase{"Unavailable", Mac::Unavailable{"x"}, {}, Mac::Unavailable{"x"}, {}, "", false},
        ClosedCase{"NotPaired", Mac::NotPaired{}, {}, Mac::NotPaired{}, {}, "", false},
        ClosedCase{"OtherVersion", Mac::Checking{}, "16", Mac::Unavailable{ViewerController::olderDuvo}, {},
                   "Studio runs an older Duvo (protocol 16, here 17): it updates itself", true}),
    [](const auto& row) { return row.param.name; });

// A linked host whose link ends shows connecting, with its windows lost; the reconnect failing
// finds it offline, in the picker and its kept windows at once. It stays offline through the
// attempts made by themselves, and shows connecting again when the person asks for a try.
TEST_F(ViewerTest, AFailedReconnectFindsTheHostOfflineEverywhereUntilThePersonRetries) {
    using Presence = ViewerController::Presence;
    auto& host = startHost();
    knownTo(host);
    makeViewer();
    viewer->update({nearbyHost(host)});
    const auto link = authenticatedLink();
    ASSERT_TRUE(link);
    auto session = std::make_shared<FakeSession>();
    link->sessions[session->id] = session;
    EXPECT_EQ(viewer->presence("Studio"), Presence::online);

    link->connection->close("gone");
    EXPECT_EQ(viewer->presence("Studio"), Presence::connecting);
    EXPECT_EQ(session->calls.back(), "lost");
    viewer->update({Discovery::Nearby{"Studio", closedPort(), std::nullopt}});
    ASSERT_TRUE(runUntil([&] { return viewer->failures("Studio") == 1; }));
    EXPECT_EQ(viewer->presence("Studio"), Presence::offline);
    EXPECT_EQ(session->calls.back(), "offline");

    clock.advance(2);
    EXPECT_EQ(viewer->linkCount(), 1u);
    EXPECT_EQ(viewer->presence("Studio"), Presence::offline);
    ASSERT_TRUE(runUntil([&] { return viewer->failures("Studio") == 2; }));
    EXPECT_EQ(std::count(session->calls.begin(), session->calls.end(), "offline"), 1);

    viewer->retry("Studio");
    EXPECT_EQ(viewer->presence("Studio"), Presence::connecting);
    ASSERT_TRUE(runUntil([&] { return viewer->failures("Studio") == 1; }));
    EXPECT_EQ(viewer->presence("Studio"), Presence::offline);
}

TEST_F(ViewerTest, AMacThatLeftTheNetworkStaysListedWhileItsLinkLives) {
    makeViewer();
    auto& host = startHost();
    viewer->update({nearbyHost(host)});
    viewer->update({});
    EXPECT_EQ(stateOf("Studio"), Mac::State{Mac::Checking{}});
    viewer->link("Studio")->connection->close("gone");
    EXPECT_EQ(stateOf("Studio"), Mac::State{Mac::Unavailable{ViewerController::notReachable}});
    // Not nearby: the timer leaves it be, and the next result drops it.
    clock.advance(2);
    EXPECT_EQ(viewer->linkCount(), 0u);
    viewer->update({});
    EXPECT_EQ(stateOf("Studio"), std::nullopt);
}

}  // namespace
}  // namespace duvo::test
