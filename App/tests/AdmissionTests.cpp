#include "HostFixture.h"

#include "DuvoKit/Link/ConnectionSlots.h"
#include "DuvoKit/Pairing/PairingCode.h"
#include "DuvoPlatform/Link/SignalServer.h"
#include "DuvoPlatform/Updates/Updates.h"

#include <fstream>

namespace duvo::test {
namespace {

using namespace std::chrono_literals;

bool receivedHostState(const TestViewer& viewer, std::optional<bool> control = std::nullopt) {
    return std::any_of(viewer.received.begin(), viewer.received.end(), [&](const Signal& signal) {
        const auto* state = signal.as<Signal::HostStateMessage>();
        return state && (!control || state->value.control == *control);
    });
}

TEST_F(HostTest, AViewerPairsOverTlsAndComesBackWithItsToken) {
    makeController(testOptions());
    host->setSharing(true);
    ASSERT_TRUE(host->sharing());
    auto viewer = connectViewer(host->port());
    ASSERT_TRUE(runUntil([&] { return viewer->code && host->request(); }));
    // The six digits both people compare.
    EXPECT_EQ(viewer->code->size(), 6u);
    EXPECT_EQ(host->request()->code, *viewer->code);
    EXPECT_EQ(host->request()->viewer, "Atelier");
    EXPECT_EQ(host->request()->model, "Viewer1,1");
    EXPECT_TRUE(logged("pairing request from Atelier at " + host->request()->address));

    // The person here answers first: nothing reaches the viewer until it confirms too.
    host->confirm(true, false, false);
    runFor(100ms);
    EXPECT_FALSE(viewer->paired);
    EXPECT_TRUE(host->request());
    viewer->confirm();
    ASSERT_TRUE(runUntil([&] { return viewer->paired && receivedHostState(*viewer); }));
    EXPECT_EQ(viewer->granted, (Permissions{.control = true}));
    EXPECT_EQ(host->request(), std::nullopt);
    EXPECT_EQ(host->connected(), std::vector<std::string>{"Atelier"});
    EXPECT_EQ(host->justPaired(), "Atelier");
    clock.advance(2);
    EXPECT_EQ(host->justPaired(), std::nullopt);

    auto stored = storedList(*store);
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].deviceID, viewer->deviceID);
    EXPECT_EQ(stored[0].name, "Atelier");
    EXPECT_EQ(stored[0].permissions, (Permissions{.control = true}));
    EXPECT_EQ(stored[0], host->viewers()[0]);
    const auto firstSeen = stored[0].lastSeen;

    // The same Mac again: its token is enough, and it is marked as seen.
    runFor(20ms);
    auto again = std::make_unique<TestViewer>();
    again->deviceID = viewer->deviceID;
    again->trusted = viewer->trusted;
    again = connectViewer(host->port(), std::move(again));
    ASSERT_TRUE(runUntil([&] { return again->authenticated && receivedHostState(*again); }));
    EXPECT_FALSE(again->code);
    EXPECT_EQ(again->granted, (Permissions{.control = true}));
    EXPECT_EQ(host->connected(), (std::vector<std::string>{"Atelier", "Atelier"}));
    ASSERT_TRUE(firstSeen);
    ASSERT_TRUE(runUntil([&] {
        stored = storedList(*store);
        return stored.size() == 1 && stored[0].lastSeen && *stored[0].lastSeen > *firstSeen;
    }));
    EXPECT_EQ(countStarting("authenticated Atelier at "), 1u);
}

// Every way a connection is turned away before it is let in: the refusal the viewer is told,
// the line the host logs, no record written and nothing left pending.
struct RefusalCase {
    std::string name;
    std::optional<Refusal> told;    // none: closed without a refusal
    std::string logged;             // how the host's log line for it ends
    std::function<TestViewer*(HostTest&, std::vector<std::unique_ptr<TestViewer>>&, ManualClock&,
                              std::shared_ptr<HostController>&)>
        drive;
};

class RefusalTable : public HostTest, public ::testing::WithParamInterface<RefusalCase> {
public:
    using HostTest::clock;
    using HostTest::host;
};

TestViewer* connectAndKeep(std::vector<std::unique_ptr<TestViewer>>& keep, std::uint16_t port,
                           std::unique_ptr<TestViewer> viewer = nullptr, const std::string& address = "127.0.0.1") {
    keep.push_back(connectViewer(port, std::move(viewer), address));
    return keep.back().get();
}

std::unique_ptr<TestViewer> answering(Signal answer) {
    auto viewer = std::make_unique<TestViewer>();
    viewer->answer = std::move(answer);
    return viewer;
}

const std::vector<RefusalCase> refusalCases = {
    {"UnknownToken", Refusal::unknownToken, ": unknownToken",
     [](auto&, auto& keep, auto&, auto& host) {
         return connectAndKeep(keep, host->port(), answering(Signal::Authenticate{std::string(44, 'A')}));
     }},
    {"UnexpectedMessage", Refusal::unexpected, ": unexpected",
     [](auto&, auto& keep, auto&, auto& host) {
         return connectAndKeep(keep, host->port(), answering(Signal::Confirm{}));
     }},
    {"BusyWhileACodeShows", Refusal::busy, ": busy",
     [](auto&, auto& keep, auto&, auto& host) {
         auto* first = connectAndKeep(keep, host->port());
         if (!runUntil([&] { return first->code && host->request(); })) ADD_FAILURE() << "no first request";
         return connectAndKeep(keep, host->port());
     }},
    {"SixthAttemptWithinAMinute", Refusal::tooManyAttempts, ": tooManyAttempts",
     [](auto&, auto& keep, auto& clock, auto& host) {
         // Five attempts, each declined in turn, ten seconds apart.
         for (int i = 1; i <= 5; ++i) {
             auto* attempt = connectAndKeep(keep, host->port());
             if (!runUntil([&] { return attempt->code && host->request(); })) ADD_FAILURE() << "attempt " << i;
             host->decline();
             if (!runUntil([&] { return attempt->closed(); })) ADD_FAILURE() << "attempt " << i << " stays";
             clock.advance(10);
         }
         return connectAndKeep(keep, host->port());
     }},
    {"Declined", Refusal::declined, "",
     [](auto&, auto& keep, auto&, auto& host) {
         auto* viewer = connectAndKeep(keep, host->port());
         if (!runUntil([&] { return viewer->code && host->request(); })) ADD_FAILURE() << "no request";
         viewer->confirm();
         runFor(50ms);
         host->decline();
         return viewer;
     }},
    {"RequestExpiresAfter120Seconds", Refusal::declined, "",
     [](auto&, auto& keep, auto& clock, auto& host) {
         auto* viewer = connectAndKeep(keep, host->port());
         if (!runUntil([&] { return viewer->code && host->request(); })) ADD_FAILURE() << "no request";
         clock.advance(119);
         runFor(50ms);
         if (viewer->closed() || !host->request()) ADD_FAILURE() << "ended before 120 s";
         clock.advance(1);
         return viewer;
     }},
    {"NoMessageWithin5Seconds", std::nullopt, "ended before authenticating: no message within 5 s",
     [](auto&, auto& keep, auto& clock, auto& host) {
         // A viewer whose code shows is not timed out; a silent one is, soon: it only holds a
         // place a known viewer may need.
         auto* pairing = connectAndKeep(keep, host->port());
         if (!runUntil([&] { return pairing->code && host->request(); })) ADD_FAILURE() << "no request";
         auto silent = std::make_unique<TestViewer>();
         silent->silent = true;
         auto* quiet = connectAndKeep(keep, host->port(), std::move(silent));
         if (!runUntil([&] { return quiet->ready && !quiet->received.empty(); })) ADD_FAILURE() << "no challenge";
         clock.advance(4.9);
         runFor(50ms);
         if (quiet->closed()) ADD_FAILURE() << "closed before 5 s";
         clock.advance(0.1);
         // The viewer showing its code said its first message long ago.
         clock.advance(30);
         if (!runUntil([&] { return quiet->closed(); })) ADD_FAILURE() << "silent viewer stays";
         runFor(50ms);
         if (pairing->closed() || !host->request()) ADD_FAILURE() << "the pairing viewer was timed out";
         host->decline();
         if (!runUntil([&] { return pairing->closed(); })) ADD_FAILURE() << "pairing viewer stays";
         return quiet;
     }},
};

TEST_P(RefusalTable, EndsWithItsTextAndLeavesNothingBehind) {
    const auto& row = GetParam();
    auto options = testOptions();
    // The host-wide gate is the limit under test here, not the one per address.
    options.attemptsPerAddress = PairingGate::limit + 1;
    makeController(std::move(options));
    host->setSharing(true);
    std::vector<std::unique_ptr<TestViewer>> keep;
    auto* victim = row.drive(*this, keep, clock, host);
    ASSERT_TRUE(runUntil([&] { return victim->closed(); })) << row.name;
    EXPECT_EQ(victim->refused, row.told);
    EXPECT_FALSE(victim->paired || victim->authenticated);
    if (!row.logged.empty()) {
        const auto lines = hostLines();
        EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                                [&](const std::string& line) { return line.ends_with(row.logged); }),
                  1)
            << row.name;
    }
    if (row.told == Refusal::declined) {
        EXPECT_EQ(countStarting("declined pairing with Atelier"), 1u);
        EXPECT_EQ(countStarting("refused "), 0u);
    }
    EXPECT_EQ(store->writes, 0);
    EXPECT_TRUE(storedList(*store).empty());
    EXPECT_TRUE(host->connected().empty());
    if (row.told == Refusal::busy) {
        // The first viewer's request is the one still shown.
        ASSERT_TRUE(host->request());
        EXPECT_EQ(host->peerCount(), 1u);
    } else {
        EXPECT_EQ(host->request(), std::nullopt);
        ASSERT_TRUE(runUntil([&] { return host->peerCount() == 0; }));
    }
}

INSTANTIATE_TEST_SUITE_P(Admission, RefusalTable, ::testing::ValuesIn(refusalCases),
                         [](const auto& row) { return row.param.name; });

// One address alone cannot use up the host's pairing attempts: it is stopped at its own limit
// without taking places in the host-wide gate, so another address can still pair.
// Connections refused one after another from one address write one line at once and one with
// their count when the second is over, whatever their ports; another reason has lines of its own.
TEST_F(HostTest, RefusedConnectionsFoldIntoOneLineASecondPerAddressAndReason) {
    makeController(testOptions());
    host->setSharing(true);
    std::vector<std::unique_ptr<TestViewer>> keep;
    const auto refusedWith = [&](Signal answer) {
        auto* stranger = connectAndKeep(keep, host->port(), answering(std::move(answer)));
        return runUntil([&] { return stranger->closed(); });
    };
    constexpr int strangers = 30;
    for (int i = 0; i < strangers; ++i) ASSERT_TRUE(refusedWith(Signal::Authenticate{std::string(44, 'A')})) << i;
    ASSERT_TRUE(refusedWith(Signal::Confirm{}));
    ASSERT_EQ(countStarting("refused "), 2u);
    const auto endingWith = [&](const std::string& end) {
        const auto lines = hostLines();
        return std::count_if(lines.begin(), lines.end(), [&](const std::string& line) { return line.ends_with(end); });
    };
    EXPECT_EQ(endingWith(": unknownToken"), 1);
    EXPECT_EQ(endingWith(": unexpected"), 1);
    clock.advance(1);
    ASSERT_TRUE(runUntil([&] { return endingWith(": unknownToken (repeated " + std::to_string(strangers - 1) + " times in 1.0 s)") == 1; }))
        << countStarting("refused ") << " refused lines";
    EXPECT_EQ(countStarting("refused "), 3u);
    // A second later the next refusal is written at once again.
    clock.advance(1);
    ASSERT_TRUE(refusedWith(Signal::Confirm{}));
    EXPECT_EQ(endingWith(": unexpected"), 2);
}

TEST_F(HostTest, OneAddressIsLimitedBeforeTheHostWideGate) {
    makeController(testOptions());
    host->setSharing(true);
    std::vector<std::unique_ptr<TestViewer>> keep;
    for (int i = 0; i < 3; ++i) {
        auto* attempt = connectAndKeep(keep, host->port());
        ASSERT_TRUE(runUntil([&] { return attempt->code && host->request(); }));
        host->decline();
        ASSERT_TRUE(runUntil([&] { return attempt->closed(); }));
    }
    for (int i = 0; i < 3; ++i) {
        auto* refused = connectAndKeep(keep, host->port());
        ASSERT_TRUE(runUntil([&] { return refused->closed(); }));
        EXPECT_EQ(refused->refused, Refusal::tooManyAttempts);
    }
    auto other = connectRaw(host->port(), "127.0.0.2");
    ASSERT_TRUE(runUntil([&] { return other->encrypted; }));
    other->sendFrame(Frame(Signal::Pair{PairingCode::nonce(), "Bureau", Uuid::random(), std::nullopt}).encoded());
    ASSERT_TRUE(runUntil([&] { return host->request().has_value(); }));
    EXPECT_EQ(host->request()->viewer, "Bureau");
    EXPECT_NE(host->request()->address.find("127.0.0.2:"), std::string::npos) << host->request()->address;
    // A minute later the first address may try again.
    host->decline();
    clock.advance(61);
    auto* later = connectAndKeep(keep, host->port());
    ASSERT_TRUE(runUntil([&] { return later->code && host->request(); }));
}

// A request nobody answers keeps every other pairing busy for 120 s; its address may not
// start the next one at once, so one address cannot keep the host busy for good.
TEST_F(HostTest, AnAddressWhoseRequestExpiredRestsBeforeAskingAgain) {
    makeController(testOptions());
    host->setSharing(true);
    std::vector<std::unique_ptr<TestViewer>> keep;
    auto* first = connectAndKeep(keep, host->port());
    ASSERT_TRUE(runUntil([&] { return first->code && host->request(); }));
    clock.advance(120);
    ASSERT_TRUE(runUntil([&] { return first->closed() && !host->request(); }));
    EXPECT_EQ(first->refused, Refusal::declined);

    auto* again = connectAndKeep(keep, host->port());
    ASSERT_TRUE(runUntil([&] { return again->closed(); }));
    EXPECT_EQ(again->refused, Refusal::tooManyAttempts);

    auto other = connectRaw(host->port(), "127.0.0.2");
    ASSERT_TRUE(runUntil([&] { return other->encrypted; }));
    other->sendFrame(Frame(Signal::Pair{PairingCode::nonce(), "Bureau", Uuid::random(), std::nullopt}).encoded());
    ASSERT_TRUE(runUntil([&] { return host->request().has_value(); }));
    EXPECT_EQ(host->request()->viewer, "Bureau");
    host->decline();
    ASSERT_TRUE(runUntil([&] { return !host->request().has_value(); }));

    clock.advance(120);
    auto* rested = connectAndKeep(keep, host->port());
    ASSERT_TRUE(runUntil([&] { return rested->code && host->request(); }));
}

// Sixteen idle strangers, reopened as they go, kept every viewer out: now a paired viewer
// gets in past them, from another address or from theirs, even while each stranger it pushes
// out comes straight back.
TEST_F(HostTest, SixteenIdleConnectionsDoNotKeepAPairedViewerOut) {
    makeController(testOptions());
    host->setSharing(true);
    const auto paired = pairViewer();
    paired->connection->close("test");
    ASSERT_TRUE(runUntil([&] { return host->connected().empty(); }));

    for (const QString& stranger : {QStringLiteral("127.0.0.2"), QStringLiteral("127.0.0.1")}) {
        SCOPED_TRACE(stranger.toStdString());
        std::vector<std::unique_ptr<RawClient>> idle;
        for (int i = 0; i < SignalServer::maximumConnections; ++i) {
            idle.push_back(connectRaw(host->port(), stranger));
            // Each in turn, as one that reopens what the host closes.
            ASSERT_TRUE(runUntil([&] { return idle.back()->encrypted || idle.back()->disconnected; }));
        }
        const auto heldOpen = std::count_if(idle.begin(), idle.end(), [](const auto& c) { return !c->disconnected; });
        EXPECT_LE(heldOpen, ConnectionSlots::unprovenPerAddress);
        // Past the strangers' first moments, when a newcomer may take a stranger's place.
        runFor(std::chrono::milliseconds(int(ConnectionSlots::newcomerGrace * 1000) + 100));

        auto again = std::make_unique<TestViewer>();
        again->deviceID = paired->deviceID;
        again->trusted = paired->trusted;
        again = connectViewer(host->port(), std::move(again));
        ASSERT_TRUE(runUntil([&] {
            for (auto& client : idle) {
                if (client->disconnected) client = connectRaw(host->port(), stranger);
            }
            return again->authenticated && receivedHostState(*again);
        }));
        EXPECT_EQ(host->connected(), std::vector<std::string>{"Atelier"});
        // The last strangers reopened have had the host's challenge, so their time runs, or were
        // turned away, before the clock moves.
        ASSERT_TRUE(runUntil([&] {
            return std::all_of(idle.begin(), idle.end(), [](const auto& c) { return !c->received.isEmpty() || c->disconnected; });
        }));

        // The strangers that said nothing go after 5 s; the viewer stays.
        clock.advance(5);
        ASSERT_TRUE(runUntil([&] {
            return std::all_of(idle.begin(), idle.end(), [](const auto& c) { return c->disconnected; });
        }));
        EXPECT_FALSE(again->closed());
        again->connection->close("test");
        ASSERT_TRUE(runUntil([&] { return host->connected().empty(); }));
    }
}

// Strangers that come and go leave nothing waiting on the clock behind them: with a timer for
// each connection's limits, thousands a second piled up timers for 30 s, and the main thread
// spent its time keeping them in order. The limits still end one that stays and says nothing.
TEST_F(HostTest, StrangersThatComeAndGoLeaveNoTimersBehind) {
    makeController(testOptions());
    host->setSharing(true);
    const auto waitingBefore = clock.pending();
    for (int i = 0; i < 20; ++i) {
        auto stranger = connectRaw(host->port());
        // Taken in and challenged, then gone.
        ASSERT_TRUE(runUntil([&] { return !stranger->received.isEmpty() || stranger->disconnected; }));
        ASSERT_FALSE(stranger->disconnected);
        stranger->socket->abort();
        ASSERT_TRUE(runUntil([&] { return host->peerCount() == 0; }));
    }
    // A few for the controller's own use, not one or two for each stranger.
    EXPECT_LT(clock.pending() - waitingBefore, 5u);

    auto silent = connectRaw(host->port());
    ASSERT_TRUE(runUntil([&] { return !silent->received.isEmpty() || silent->disconnected; }));
    clock.advance(4.9);
    runFor(50ms);
    EXPECT_FALSE(silent->disconnected);
    clock.advance(0.1);
    ASSERT_TRUE(runUntil([&] { return silent->disconnected; }));
    ASSERT_TRUE(runUntil([&] { return host->peerCount() == 0; }));
    // Nothing is watched once nobody is left to watch.
    clock.advance(30);
    EXPECT_LE(clock.pending(), waitingBefore);
}

// A viewer whose code shows and that goes away frees the request at once.
TEST_F(HostTest, APendingRequestEndsWhenItsConnectionCloses) {
    makeController(testOptions());
    host->setSharing(true);
    auto viewer = connectViewer(host->port());
    ASSERT_TRUE(runUntil([&] { return viewer->code && host->request(); }));
    viewer->connection->close("Duvo quit");
    ASSERT_TRUE(runUntil([&] { return !host->request(); }));
    auto next = connectViewer(host->port());
    ASSERT_TRUE(runUntil([&] { return next->code && host->request(); }));
}

// An updater over an application folder whose feed is on loopback, so a check stays here.
std::shared_ptr<Updates> loopbackUpdates(const std::filesystem::path& bundle) {
    std::filesystem::create_directories(bundle / "Contents");
    std::ofstream(bundle / "Contents" / "Info.plist") << R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0"><dict>
<key>CFBundleVersion</key><string>10</string>
<key>CFBundleShortVersionString</key><string>1.0</string>
<key>SUFeedURL</key><string>https://127.0.0.1:9/appcast.xml</string>
<key>SUPublicEDKey</key><string>AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=</string>
</dict></plist>
)";
    auto updates = Updates::make(bundle);
    updates->start();
    return updates;
}

TEST_F(HostTest, OtherProtocolVersionsAreToldApart) {
    auto updates = loopbackUpdates(std::filesystem::path(folder.path().toStdString()) / "Duvo.app");
    auto options = testOptions();
    options.checkForUpdate = [updates](const std::string& reason) { updates->checkNow(reason); };
    makeController(std::move(options));
    host->setSharing(true);
    const auto pair = Signal::Pair{std::string(44, 'A'), "Atelier", Uuid::random(), std::nullopt};
    for (const int version : {16, 18, 18}) {
        auto client = connectRaw(host->port());
        ASSERT_TRUE(runUntil([&] { return client->encrypted; }));
        client->sendFrame(Frame(version, pair).encoded());
        ASSERT_TRUE(runUntil([&] { return client->disconnected; })) << version;
        EXPECT_NE(client->received.indexOf("versionMismatch"), -1) << version;
    }
    // One check for the two newer viewers: the second comes within the minute.
    std::vector<std::string> checks;
    {
        std::lock_guard guard(linesLock);
        for (const auto& [category, message] : lines) {
            if (category == "updates" && message.starts_with("checking now: ")) checks.push_back(message);
        }
    }
    ASSERT_EQ(checks.size(), 1u);
    EXPECT_TRUE(checks[0].starts_with("checking now: a Mac at ")) << checks[0];
    EXPECT_TRUE(checks[0].ends_with(" runs a newer Duvo (protocol 18, here 17)")) << checks[0];
    EXPECT_EQ(countStarting("a Mac at "), 1u);
    const auto lines = hostLines();
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& line) {
        return line.starts_with("a Mac at ") && line.find("127.0.0.1:") != std::string::npos &&
               line.ends_with(" runs an older Duvo (protocol 16): it updates itself");
    }));
    EXPECT_TRUE(host->viewers().empty());
    EXPECT_EQ(host->peerCount(), 0u);
}

// Bad input from the other Mac: each is refused or cut, logged once as one escaped line, and
// a viewer already let in keeps being served.
TEST_F(HostTest, BadInputIsRefusedOrCutAndOthersKeepBeingServed) {
    // The log file is the process's: only the lines written from here on count.
    const auto earlier = eventLogLines().size();
    makeController(testOptions());
    host->setSharing(true);
    auto paired = pairViewer();
    ASSERT_TRUE(paired->paired);

    // A second apart: lines of one address and reason within a second are folded into one.
    for (const std::string& body : {std::string("{not json"), std::string(300, '\x01')}) {
        auto client = connectRaw(host->port());
        ASSERT_TRUE(runUntil([&] { return client->encrypted; }));
        client->sendFrame(body);
        ASSERT_TRUE(runUntil([&] { return client->disconnected; }));
        clock.advance(1);
    }
    // A header announcing a body far over the limit.
    auto huge = connectRaw(host->port());
    ASSERT_TRUE(runUntil([&] { return huge->encrypted; }));
    huge->socket->write(QByteArray("\x7f\xff\xff\xff", 4));
    ASSERT_TRUE(runUntil([&] { return huge->disconnected; }));
    EXPECT_EQ(countStarting("connection from "), 3u);

    // A name of 81 characters with a line feed in it, and a model of 2,000.
    auto odd = std::make_unique<TestViewer>();
    odd->name = std::string(40, 'a') + "\n" + std::string(40, 'b');
    odd->model = std::string(2000, 'm');
    odd = connectViewer(host->port(), std::move(odd));
    ASSERT_TRUE(runUntil([&] { return odd->code && host->request(); }));
    const std::string cut = std::string(40, 'a') + "\n" + std::string(39, 'b');
    EXPECT_EQ(host->request()->viewer, cut);
    EXPECT_EQ(host->request()->model, std::string(80, 'm'));
    host->decline();
    ASSERT_TRUE(runUntil([&] { return odd->closed(); }));

    auto file = eventLogLines();
    file.erase(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(std::min(earlier, file.size())));
    const auto requestLines = std::count_if(file.begin(), file.end(), [](const std::string& line) {
        return line.find("pairing request from " + std::string(40, 'a')) != std::string::npos;
    });
    EXPECT_EQ(requestLines, 1);
    EXPECT_TRUE(std::any_of(file.begin(), file.end(), [](const std::string& line) {
        return line.find("pairing request from " + std::string(40, 'a') + "\\n" + std::string(39, 'b') + " at ") !=
               std::string::npos;
    }));
    EXPECT_FALSE(std::any_of(file.begin(), file.end(),
                             [](const std::string& line) { return line.starts_with(std::string(39, 'b')); }));

    // The viewer let in before is still connected and still answered.
    EXPECT_EQ(host->connected(), std::vector<std::string>{"Atelier"});
    EXPECT_FALSE(paired->closed());
    host->setPermission(paired->deviceID, false, std::nullopt, std::nullopt);
    ASSERT_TRUE(runUntil([&] { return receivedHostState(*paired, false); }));
}

// Two Macs of the same name: one leaving takes only its own entry, and the display is held
// awake once, from the first arrival to the last departure.
TEST_F(HostTest, ViewersOfTheSameNameLeaveOneAtATime) {
    makeController(testOptions());
    host->setSharing(true);
    auto first = pairViewer();
    auto second = pairViewer();
    ASSERT_EQ(host->connected(), (std::vector<std::string>{"Atelier", "Atelier"}));
    auto& screenSaver = FakeScreenSaver::shared();
    ASSERT_TRUE(runUntil([&] { return host->keepsAwake(); }));
    ASSERT_EQ(screenSaver.inhibits.size(), 1u);
    EXPECT_EQ(screenSaver.inhibits[0].first, "Duvo");
    EXPECT_EQ(screenSaver.inhibits[0].second, "A Mac is viewing windows here with Duvo");
    EXPECT_EQ(countStarting("keeping this Mac awake while a Mac is connected"), 1u);

    first->connection->close("Duvo quit");
    ASSERT_TRUE(runUntil([&] { return countStarting("Atelier disconnected: ") == 1; }));
    EXPECT_EQ(host->connected(), std::vector<std::string>{"Atelier"});
    EXPECT_TRUE(screenSaver.uninhibits.empty());
    EXPECT_TRUE(host->keepsAwake());

    second->connection->close("Duvo quit");
    ASSERT_TRUE(runUntil([&] { return host->connected().empty() && !screenSaver.uninhibits.empty(); }));
    runFor(50ms);
    EXPECT_EQ(screenSaver.uninhibits, std::vector<uint>{screenSaver.nextCookie - 1});
    EXPECT_EQ(screenSaver.inhibits.size(), 1u);
    EXPECT_EQ(countStarting("no Mac connected: this Mac may sleep and lock again"), 1u);
}

}  // namespace
}  // namespace duvo::test
