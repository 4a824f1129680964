/*
 * Checks what a host controller does with sessions that belong to a paired viewer. Each test makes
 * a controller, switches sharing on, pairs a viewer over the test connection and then plants
 * sessions built on fake transports and captures straight into that viewer's peer. What follows is
 * seen from three sides: the stop callbacks collected by the fixture, the close messages the
 * viewer received, and the log. Time moves only when a test advances the fixture's clock, whereas
 * messages and closed connections are waited for.
 */
#include "SessionFixture.h"

namespace duvo {

// Puts sessions into the peers as an opened window would be, so that what the controller does
// with them (listing, switching off, a viewer leaving, the menu's stop) is seen on its own.
struct HostControllerProbe {
    static void add(HostController& host, const Uuid& viewer, const std::shared_ptr<HostSession>& session) {
        for (auto& [id, peer] : host.peers_) {
            // A peer in the map may have no viewer yet, so that is tested before the device is
            // compared.
            if (peer->viewer && peer->viewer->deviceID == viewer) {
                // Filed under the session's own id, the same one the stop from the menu looks for.
                peer->sessions[session->id] = session;
                return;
            }
        }
        // Not fatal: the test goes on with a session no peer holds, and its later checks fail too.
        ADD_FAILURE() << "no peer of that viewer";
    }
};

namespace test {
namespace {

using namespace std::chrono_literals;

class SharedWindowsTest : public HostTest {
protected:
    std::shared_ptr<HostSession> share(const TestViewer& viewer, const std::string& app) {
        HostSession::Services services;
        // Factories, not objects: the session makes its own transport and capture, and the tests
        // keep no handle on them.
        services.transport = [](LinkBudget budget, bool sound) {
            return std::make_shared<FakeTransport>(budget, sound, 0);
        };
        services.capture = [] { return std::make_shared<FakeCapture>(); };
        services.clock = clock.clock();
        auto session = HostSession::make(Uuid::random(), WindowInfo{7, app, "org.example." + app, app + " window", 400, 300},
                                         LinkBudget::unmeasured, services);
        // The callback captures the id by value instead of the session, since a session holding a
        // pointer to itself in its own callback would never be freed.
        session->onStopped = [this, id = session->id](const std::string& reason) { stops.emplace_back(id, reason); };
        HostControllerProbe::add(*host, viewer.deviceID, session);
        return session;
    }

    std::vector<std::string> closesSentTo(const TestViewer& viewer) const {
        std::vector<std::string> reasons;
        for (const auto& message : viewer.received) {
            // A close without a reason still counts, as an empty text, so the number of closes
            // stays right.
            if (const auto* close = message.as<Signal::Close>()) reasons.push_back(close->reason.value_or(""));
        }
        return reasons;
    }

    std::vector<std::pair<Uuid, std::string>> stops;
};

TEST_F(SharedWindowsTest, EachPairedViewerListsTheApplicationsItViewsOnce) {
    makeController(testOptions());
    host->setSharing(true);
    auto first = pairViewer();
    auto second = std::make_unique<TestViewer>();
    second->name = "Bureau";
    second = pairViewer(std::move(second));
    share(*first, "Notes");
    share(*first, "Calendar");
    // A second session of the same application, with an id of its own: three sessions give the two
    // names Calendar and Notes, sorted and without the repeat.
    share(*first, "Notes");

    const auto summary = host->pairedNow();
    ASSERT_EQ(summary.size(), 2u);
    for (const auto& row : summary) {
        EXPECT_TRUE(row.connected);
        if (row.viewer.deviceID == first->deviceID) {
            EXPECT_EQ(row.viewing, (std::vector<std::string>{"Calendar", "Notes"}));
        } else {
            EXPECT_TRUE(row.viewing.empty());
        }
    }
}

TEST_F(SharedWindowsTest, SwitchingOffTellsEachViewerBeforeItsConnectionEnds) {
    makeController(testOptions());
    host->setSharing(true);
    auto viewer = pairViewer();
    const auto notes = share(*viewer, "Notes");
    const auto calendar = share(*viewer, "Calendar");

    host->setSharing(false);
    // Holds at once, before the clock moves: either the viewer is no longer listed or it is listed
    // as not connected.
    EXPECT_TRUE(host->pairedNow().empty() || !host->pairedNow()[0].connected);
    // Advancing by nothing lets work due now run without using up any of the delay before the
    // connection is closed.
    clock.advance(0);
    EXPECT_EQ(stops.size(), 2u);
    for (const auto& [id, reason] : stops) EXPECT_EQ(reason, "sharing turned off");
    ASSERT_TRUE(runUntil([&] { return closesSentTo(*viewer).size() == 2; }));
    // The connection must outlast the close messages; if it ended first, the viewer would never
    // learn why its windows went. It ends only after the 0.3 s below.
    EXPECT_FALSE(viewer->closed());
    EXPECT_EQ(closesSentTo(*viewer), (std::vector<std::string>{"Sharing was stopped.", "Sharing was stopped."}));

    clock.advance(0.3);
    ASSERT_TRUE(runUntil([&] { return viewer->closed(); }));
    EXPECT_EQ(stops.size(), 2u);  // nothing is stopped twice by the close that follows
}

TEST_F(SharedWindowsTest, AViewerThatLeavesStopsItsWindows) {
    makeController(testOptions());
    host->setSharing(true);
    auto viewer = pairViewer();
    share(*viewer, "Notes");
    viewer->connection->close("Duvo quit");
    // The close has to reach the host before the stops can be counted, so the test waits for the
    // host's own list to empty.
    ASSERT_TRUE(runUntil([&] { return host->connected().empty(); }));
    clock.advance(0);
    ASSERT_EQ(stops.size(), 1u);
    EXPECT_EQ(stops[0].second, "the viewer disconnected");
}

TEST_F(SharedWindowsTest, TheMenuStopsOneWindowThroughItsOwnEnd) {
    makeController(testOptions());
    host->setSharing(true);
    auto viewer = pairViewer();
    const auto notes = share(*viewer, "Notes");
    const auto calendar = share(*viewer, "Calendar");
    std::vector<std::string> ended;
    notes->onEnded = [&](const std::string& reason) { ended.push_back(reason); };
    // The prefix gives away the wrong window: had calendar ended too, the comparison with the
    // single expected reason would fail.
    calendar->onEnded = [&](const std::string& reason) { ended.push_back("calendar: " + reason); };

    // An id that no session has ends nothing and logs nothing.
    host->stopSharing(Uuid::random());
    EXPECT_TRUE(ended.empty());
    EXPECT_EQ(countStarting("session "), 0u);

    host->stopSharing(notes->id);
    EXPECT_EQ(ended, std::vector<std::string>{"Sharing was stopped."});
    EXPECT_TRUE(logged("session " + notes->tag() + ": stopped from the menu"));
}

}  // namespace
}  // namespace test
}  // namespace duvo
