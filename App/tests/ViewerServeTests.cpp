/*
 * Checks what the viewer does with messages and silence from a host once their link is
 * authenticated. The fixture brings up one real link, and the tests then hand signals straight to
 * the controller: through serve where the handling of the message matters, through receive where
 * it also matters that the host was heard. Results are read from the calls recorded by fake
 * sessions, from log lines and from what the host received. The clock is moved by hand, so pings,
 * silence checks and reconnects happen at exact times, while messages to the host still need a
 * short real wait.
 */
#include "ViewerFixture.h"

#include "DuvoKit/Clipboard/ClipboardTransfer.h"
#include "DuvoKit/Protocol/SessionEnd.h"

namespace duvo::test {
namespace {

using namespace std::chrono_literals;

// A viewer with one authenticated link to the host "Studio".
class ServeTest : public ViewerTest {
protected:
    // The host is made known before the viewer exists, so the link comes up by token with no
    // pairing, on the host's first accepted connection.
    void SetUp() override {
        ViewerTest::SetUp();
        host = &startHost();
        knownTo(*host);
        makeViewer();
        viewer->update({nearbyHost(*host)});
        link = authenticatedLink();
        ASSERT_TRUE(link);
    }
    void TearDown() override {
        // Lets go of the test's share of the link before the base fixture takes down the viewer it
        // belongs to.
        link.reset();
        ViewerTest::TearDown();
    }

    // Puts the session straight into the link's table, so no Open goes to the host. Passing false
    // gives a session without a window, which several messages must pass over.
    std::shared_ptr<FakeSession> openSession(bool window = true) {
        auto session = std::make_shared<FakeSession>(window);
        link->sessions[session->id] = session;
        return session;
    }
    void allowClipboard(bool on) {
        HostState state;
        state.clipboard = on;
        viewer->serve(Signal::HostStateMessage{state}, link);
    }
    // Returns everything the host has received since it started, not just what is new. Callers
    // therefore compare running totals, and the first ping sent on authentication is among them.
    std::vector<Signal> sentToHost(std::chrono::milliseconds wait = 50ms) {
        runFor(wait);
        return host->received;
    }

    TestHost* host = nullptr;
    std::shared_ptr<HostLink> link;
};

// Messages a host may not send once authenticated end the whole link.
class AfterAuthorizationTable : public ServeTest, public ::testing::WithParamInterface<std::pair<std::string, Signal>> {};

// The expected text is matched as a prefix. Messages with contents are logged with those in
// brackets, so their rows stop at the opening bracket.
TEST_P(AfterAuthorizationTable, ClosesTheLinkNamingTheMessage) {
    const auto& [expected, signal] = GetParam();
    viewer->serve(signal, link);
    // The link is gone as soon as serve returns, with no wait needed.
    EXPECT_FALSE(viewer->link("Studio"));
    ASSERT_EQ(countStarting("connection to Studio ended: " + expected), 1u) << ::testing::PrintToString(viewerLines());
    EXPECT_EQ(stateOf("Studio"), Mac::State{Mac::Checking{}});
    // It goes the usual closing way: a reconnect follows.
    clock.advance(2);
    EXPECT_TRUE(runUntil([&] { return host->accepted == 2; }));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AfterAuthorizationTable,
    ::testing::Values(std::pair<std::string, Signal>{"unexpected listWindows after authorization", Signal::ListWindows{}},
                      std::pair<std::string, Signal>{"unexpected forget after authorization", Signal::Forget{}},
                      std::pair<std::string, Signal>{"unexpected open(", Signal::Open{Uuid{}, 7}},
                      std::pair<std::string, Signal>{"unexpected input(", Signal::Input{}},
                      std::pair<std::string, Signal>{"unexpected refused(", Signal::Refused{Refusal::declined}},
                      std::pair<std::string, Signal>{"unexpected challenge(", Signal::Challenge{"Studio", "c"}}),
    [](const auto& row) { return std::string(row.param.second.key()); });

// Messages are routed by session id. An id this link doesn't have is ignored and, unlike a message
// of a forbidden kind, doesn't end the link: it may belong to a session that has just closed.
TEST_F(ServeTest, SessionMessagesReachTheirSessionAndOthersAreIgnored) {
    const auto session = openSession();
    const auto id = session->id;
    viewer->serve(Signal::Offer{id, "v=0"}, link);
    viewer->serve(Signal::Candidate{id, "candidate:1", "0", 0}, link);
    viewer->serve(Signal::Notice{id, "Heads up"}, link);
    viewer->serve(Signal::MenuBar{id, "Notes", {}}, link);
    viewer->serve(Signal::Resized{id, 800, 600, 3, 1600, 1000}, link);
    viewer->serve(Signal::SessionStats{id, 4, 2, 20, 60}, link);
    for (const Signal& other : std::vector<Signal>{Signal::Offer{Uuid::random(), "v=0"},
                                                   Signal::Notice{Uuid::random(), "x"},
                                                   Signal::Close{Uuid::random(), std::nullopt}}) {
        viewer->serve(other, link);
    }
    // Comparing the whole list in order also proves that the three messages with unknown ids added
    // nothing.
    EXPECT_EQ(session->calls, (std::vector<std::string>{"answer v=0", "candidate candidate:1", "notice Heads up",
                                                        "menus Notes", "accepted 800x600 #3", "hostPart 4 2"}));
    EXPECT_TRUE(viewer->link("Studio"));

    const auto windowless = openSession(false);
    viewer->serve(Signal::Resized{windowless->id, 800, 600, 3, 1600, 1000}, link);
    EXPECT_TRUE(windowless->calls.empty());
}

struct CloseCase {
    std::string name;
    // Absent, one of the SessionEnd constants, or free text that is passed on to the session as it
    // stands.
    std::optional<std::string> reason;
    std::vector<std::string> calls;
    bool kept;
};

class SessionCloseTable : public ServeTest, public ::testing::WithParamInterface<CloseCase> {};

TEST_P(SessionCloseTable, EndsTheSessionAsTheReasonSays) {
    const auto session = openSession();
    // The session leaves the link's table in each case. The reason decides what becomes of its
    // window: the two SessionEnd reasons end the media and mark the window as closed on the host,
    // while no reason or an unknown one stops the session.
    viewer->serve(Signal::Close{session->id, GetParam().reason}, link);
    EXPECT_EQ(session->calls, GetParam().calls);
    EXPECT_FALSE(link->sessions.contains(session->id));
    // A kept window is still there to be revoked when the host forgets this Mac.
    viewer->update({nearbyHost(*host)});
    EXPECT_TRUE(viewer->link("Studio"));
}

INSTANTIATE_TEST_SUITE_P(
    Reasons, SessionCloseTable,
    ::testing::Values(CloseCase{"None", std::nullopt, {"stop closed by the host"}, false},
                      CloseCase{"WindowClosed", std::string(SessionEnd::windowClosed),
                                {"endMedia The window was closed.", "closedOnHost"}, true},
                      CloseCase{"Stopped", std::string(SessionEnd::stoppedOnHost),
                                {"endMedia Sharing was stopped.", "closedOnHost stopped"}, true},
                      CloseCase{"Other", "Too many windows are open.", {"stop Too many windows are open."}, false}),
    [](const auto& row) { return row.param.name; });

TEST_F(ServeTest, AClosedLinkEndsItsSessionsAndKeepsThemForRestoring) {
    const auto session = openSession();
    link->connection->close("closed");
    // Media ends before the window is told it is lost. Both happen inside close, and the session
    // is then out of the link but can still be restored.
    EXPECT_EQ(session->calls, (std::vector<std::string>{"endMedia the connection ended: closed", "lost"}));
    EXPECT_TRUE(session->restorable);
    EXPECT_TRUE(link->sessions.empty());
    // The ping task goes with the link, so it can't keep running for a closed connection.
    EXPECT_FALSE(link->pings);
}

// Cuts the items up as ClipboardTransfer does and numbers the parts from 0, each carrying the
// total. The items must be ones it can split, because the result is used directly.
std::vector<Signal::Clipboard> clipboardParts(const std::vector<ClipboardItem>& items, const Uuid& transfer) {
    std::vector<Signal::Clipboard> messages;
    const auto parts = ClipboardTransfer::parts(items);
    for (std::size_t i = 0; i < parts->size(); ++i) {
        messages.push_back(Signal::Clipboard{transfer, static_cast<std::int64_t>(i),
                                             static_cast<std::int64_t>(parts->size()), (*parts)[i]});
    }
    return messages;
}

TEST_F(ServeTest, ClipboardFromTheHostIsWrittenOnlyWhenTheHostAllowsIt) {
    const std::string text = "from the studio";
    const std::vector<ClipboardItem> items{{"public.utf8-plain-text", Bytes(text.begin(), text.end())}};
    // Before any host state, then with the clipboard off: dropped without a word.
    for (const auto& part : clipboardParts(items, Uuid::random())) viewer->serve(part, link);
    allowClipboard(false);
    for (const auto& part : clipboardParts(items, Uuid::random())) viewer->serve(part, link);
    EXPECT_TRUE(clipboardWrites.empty());
    EXPECT_EQ(countStarting("clipboard from "), 0u);

    allowClipboard(true);
    // A new transfer id, so the parts dropped earlier can't help to complete this set.
    for (const auto& part : clipboardParts(items, Uuid::random())) viewer->serve(part, link);
    ASSERT_EQ(clipboardWrites.size(), 1u);
    EXPECT_EQ(clipboardWrites[0], items);
    // The change count belonging to this write is remembered for the host, which keeps its own
    // contents from being sent back to it when a window comes to the front.
    EXPECT_EQ(viewer->clipboardSent().at("Studio"), 41);
    // The text is 15 characters of one byte each, and the type is logged without its "public."
    // prefix.
    EXPECT_EQ(countStarting("clipboard from Studio: utf8-plain-text, 15 bytes, fingerprint "), 1u);
}

TEST_F(ServeTest, AnOversizedOrMisnumberedClipboardPartLeavesTheClipboardAlone) {
    allowClipboard(true);
    const auto transfer = Uuid::random();
    viewer->serve(Signal::Clipboard{transfer, 1, 1, Bytes(600'001, 'x')}, link);
    // Indexes start at 0, so a count of 1 allows index 0 alone: 2 of 1 lies outside, and so does 1
    // of 1 further down.
    viewer->serve(Signal::Clipboard{transfer, 2, 1, Bytes(10, 'x')}, link);
    viewer->serve(Signal::Clipboard{transfer, 1, 69, Bytes(10, 'x')}, link);
    viewer->serve(Signal::Clipboard{transfer, 1, 1, Bytes(10, 'x')}, link);
    // Parts of one set that disagree on their count, and a whole set that does not decode.
    const auto other = Uuid::random();
    viewer->serve(Signal::Clipboard{other, 0, 2, Bytes(10, 'x')}, link);
    viewer->serve(Signal::Clipboard{other, 1, 3, Bytes(10, 'x')}, link);
    viewer->serve(Signal::Clipboard{Uuid::random(), 0, 1, Bytes(10, 'x')}, link);
    EXPECT_TRUE(clipboardWrites.empty());
    // Bad clipboard parts cost the transfer, not the link.
    EXPECT_TRUE(viewer->link("Studio"));
}

TEST_F(ServeTest, HostStateAndListsAreKeptPerHostAndAnEqualOneNotifiesNobody) {
    int changes = 0;
    QObject::connect(viewer.get(), &ViewerController::hostStatesChanged, [&] { ++changes; });
    allowClipboard(true);
    allowClipboard(true);
    // The second state equals the first, so it is not announced.
    EXPECT_EQ(changes, 1);
    EXPECT_TRUE(viewer->hostStates().at("Studio").clipboard);
    WindowInfo notes;
    notes.id = 7;
    notes.app = "Notes";
    viewer->serve(Signal::Windows{{notes}}, link);
    EXPECT_EQ(viewer->windowLists().at("Studio").size(), 1u);
}

// An open window is matched by its number and its bundle ID together, and is retitled only if the
// title differs. The number alone isn't enough, since the host may have given it to another
// application's window.
TEST_F(ServeTest, AListFromTheHostRetitlesTheOpenWindowsItNamesWhoseTitleChanged) {
    const auto window = [](std::uint32_t id, std::string bundleID, std::string title) {
        return WindowInfo(id, "Notes", std::move(bundleID), std::move(title), 400, 300);
    };
    const auto notes = openSession();
    notes->window = window(7, "org.example.Notes", "Notes");
    const auto same = openSession();
    same->window = window(8, "org.example.Notes", "Journal");
    // The same number now names another application's window: not this one's new title.
    const auto other = openSession();
    other->window = window(9, "org.example.Notes", "Sketch");
    const auto unlisted = openSession();
    unlisted->window = window(10, "org.example.Notes", "Question");

    viewer->serve(Signal::Windows{{window(7, "org.example.Notes", "*Notes"), window(8, "org.example.Notes", "Journal"),
                                   window(9, "org.example.Paint", "Canvas")}},
                  link);
    EXPECT_EQ(notes->calls, std::vector<std::string>{"retitle *Notes"});
    // The new title is stored in the session too, so the next list is compared with it.
    EXPECT_EQ(notes->window.title, "*Notes");
    EXPECT_TRUE(same->calls.empty());
    EXPECT_TRUE(other->calls.empty());
    EXPECT_TRUE(unlisted->calls.empty());
    // A list refused as a whole retitles nothing.
    viewer->serve(Signal::Windows{{window(7, "org.example.Notes", "Notes"), window(7, "org.example.Notes", "Notes")}},
                  link);
    // The window is now called "*Notes", so had the list naming 7 twice been taken, "Notes" would
    // have counted as a change and added a second call.
    EXPECT_EQ(notes->calls.size(), 1u);
}

// The offset is the host's time minus the midpoint of sending and receiving. The first pong takes
// 0.004 s, giving 5.002 − 0.002 = 5.0. The second takes 0.010 s and would give 5.1 − 0.009 =
// 5.091; having the longer round trip, it doesn't replace the first.
TEST_F(ServeTest, PongsKeepTheBestClockEstimate) {
    const double sent = 1'800'000'000.0 + clock.now();
    clock.advance(0.004);
    viewer->serve(Signal::ClockPong{sent, sent + 5.002}, link);
    clock.advance(0.010);
    viewer->serve(Signal::ClockPong{sent + 0.004, sent + 5.1}, link);
    // The estimate is shared with the link's window sessions, so it is read under its lock.
    std::lock_guard guard(link->clock->lock);
    // Times near 1.8 billion seconds are held by a double in steps of about 0.0000002 s, which the
    // tolerance has to allow for.
    EXPECT_NEAR(*link->clock->clock.roundTrip(), 0.004, 1e-6);
    EXPECT_NEAR(*link->clock->clock.offset(), 5.0, 1e-6);
}

TEST_F(ServeTest, ACompleteLinkTestIsAnsweredAndOneMissingAMessageIsNot) {
    const auto test = [&](std::vector<std::int64_t> indexes) {
        for (const auto index : indexes) {
            viewer->serve(Signal::LinkTest{index, 4, std::string(125'000, 't')}, link);
            clock.advance(0.01);
        }
    };
    // Index 2 is missing, so this run gives no result, and it must not spoil the full run that
    // starts again at index 0.
    test({0, 1, 3});
    test({0, 1, 2, 3});
    const auto sent = sentToHost(200ms);
    std::vector<double> results;
    for (const auto& signal : sent) {
        if (const auto* result = signal.as<Signal::LinkResult>()) results.push_back(result->megabitsPerSecond);
    }
    // Timing starts with the first message, so its bytes don't count: four messages 0.01 s apart
    // make three intervals and three payloads.
    ASSERT_EQ(results.size(), 1u);
    // 3 × 125,000 bytes in 0.03 s.
    EXPECT_NEAR(results[0], 100.0, 1e-6);
    // The log shows whole megabits, and a rate a hair under 100 may come out as 99.
    EXPECT_TRUE(logged("link test from Studio: 100 Mbit/s") || logged("link test from Studio: 99 Mbit/s"));
}

int pings(const std::vector<Signal>& sent) {
    return static_cast<int>(std::count_if(sent.begin(), sent.end(), [](const Signal& s) { return s.is<Signal::ClockPing>(); }));
}

TEST_F(ServeTest, PingsGoOutTenTimesQuicklyThenEveryHalfSecond) {
    // The first went out with the authentication.
    clock.advance(0.95);
    // Sent at 0, 0.1 and so on up to 0.9 s, which makes ten.
    EXPECT_EQ(pings(sentToHost()), 10);
    // Checks run every quarter second from 1.0 s on; the next ping waits for half a second
    // after the tenth, at 0.9 s, so it goes with the check at 1.5 s.
    clock.advance(0.5);
    EXPECT_EQ(pings(sentToHost()), 10);
    clock.advance(0.1);
    // Now at 1.55 s, just past the check at 1.5 s.
    EXPECT_EQ(pings(sentToHost()), 11);
    clock.advance(0.5);
    EXPECT_EQ(pings(sentToHost()), 12);
    // A second ready replaces the ping task: still one ping per half second.
    viewer->ready(link);
    clock.advance(0.95);
    const auto quick = pings(sentToHost());
    clock.advance(1.1);
    // From 0.95 to 2.05 s after the second ready, one task sends at 1.5 and 2.0 s. Had the old
    // task survived, its pings would come on top.
    EXPECT_EQ(pings(sentToHost()), quick + 2);
}

struct SilenceCase {
    std::string name;
    double heardAt;  // seconds after ready
    bool lost;
};

class SilenceTable : public ServeTest, public ::testing::WithParamInterface<SilenceCase> {};

// The check at 1.75 s after ready sees the host silent for 1.75 − heardAt.
TEST_P(SilenceTable, TurnsWindowsLostOnlyPastOneAndAHalfSeconds) {
    // The limit itself is still allowed: heard at 0.25 the silence is exactly 1.5 s and nothing
    // happens, heard at 0.15 it is 1.6 s and the windows are lost.
    const auto session = openSession();
    const auto windowless = openSession(false);
    clock.advance(GetParam().heardAt);
    viewer->receive(Signal::ClockPong{0, 0}, link);
    clock.advance(1.75 - GetParam().heardAt);
    if (!GetParam().lost) {
        EXPECT_TRUE(session->calls.empty());
        EXPECT_EQ(countStarting("Studio hasn't answered"), 0u);
        return;
    }
    EXPECT_EQ(session->calls, std::vector<std::string>{"lost"});
    EXPECT_TRUE(windowless->calls.empty());
    EXPECT_TRUE(logged("Studio hasn't answered for 1.5 s"));
    clock.advance(2);
    // Later checks find the same silence but don't log it again.
    EXPECT_EQ(countStarting("Studio hasn't answered"), 1u);
    // Any message makes them live at the next check.
    viewer->receive(Signal::Apps{}, link);
    // Hearing the host doesn't change the windows by itself; the quarter-second check does, which
    // is why "live" appears after the next 0.25 s.
    EXPECT_EQ(session->calls, std::vector<std::string>{"lost"});
    clock.advance(0.25);
    EXPECT_EQ(session->calls, (std::vector<std::string>{"lost", "live"}));
    EXPECT_TRUE(logged("Studio answers again"));
}

INSTANTIATE_TEST_SUITE_P(Silences, SilenceTable,
                         ::testing::Values(SilenceCase{"ExactlyOneAndAHalf", 0.25, false},
                                           SilenceCase{"OneSixLost", 0.15, true}),
                         [](const auto& row) { return row.param.name; });

// A host shows one way in the picker and in every window of it. A window that stayed lost for
// the offline delay finds its host offline when the host is away, and the other windows follow
// at once; a window gone offline on its own while its host answers says nothing of the host.
TEST_F(ServeTest, AWindowThatFindsItsHostOfflineTakesTheHostAndItsOtherWindowsAlong) {
    using Presence = ViewerController::Presence;
    const auto deciding = openSession();
    const auto other = openSession();
    EXPECT_EQ(viewer->presence("Studio"), Presence::online);
    // Ignored while the host is online: one window's trouble doesn't take the others offline.
    viewer->windowOffline("Studio");
    EXPECT_EQ(viewer->presence("Studio"), Presence::online);
    EXPECT_TRUE(other->calls.empty());

    // Long enough for a check to find the host silent, which makes it connecting. From this state
    // a window's report does turn it offline.
    clock.advance(1.75);
    EXPECT_EQ(viewer->presence("Studio"), Presence::connecting);
    viewer->windowOffline("Studio");
    EXPECT_EQ(viewer->presence("Studio"), Presence::offline);
    EXPECT_EQ(viewer->foundOffline(), std::set<std::string>{"Studio"});
    // "lost" came from the silence check and "offline" from the report. The reporting window is
    // told in the same way as the others.
    EXPECT_EQ(other->calls, (std::vector<std::string>{"lost", "offline"}));
    EXPECT_EQ(deciding->calls, (std::vector<std::string>{"lost", "offline"}));

    // Answering again brings the host and its windows back together.
    viewer->receive(Signal::Apps{}, link);
    clock.advance(0.25);
    EXPECT_EQ(viewer->presence("Studio"), Presence::online);
    EXPECT_TRUE(viewer->foundOffline().empty());
    EXPECT_EQ(other->calls, (std::vector<std::string>{"lost", "offline", "live"}));
}

// A main thread busy for two seconds reads what the host sent meanwhile only after the late
// check: that check must not count the host as silent, and a real silence still shows at the next.
TEST_F(ServeTest, ACheckThisMacRunsLateJudgesNoSilence) {
    const auto session = openSession();
    clock.advance(1);
    viewer->receive(Signal::ClockPong{0, 0}, link);
    clock.advance(0.3);
    // Time jumps without the timers running, and the small advance after it lets the overdue check
    // run. By then the host has been silent for 2.31 s, past the limit, yet the check came late
    // and so doesn't judge.
    clock.stall(2);
    clock.advance(0.01);
    EXPECT_TRUE(session->calls.empty());
    EXPECT_EQ(countStarting("Studio hasn't answered"), 0u);
    viewer->receive(Signal::ClockPong{0, 0}, link);
    clock.advance(0.3);
    EXPECT_TRUE(session->calls.empty());

    // Silent for real: lost at the first check on time past the limit.
    clock.stall(1);
    clock.advance(0.01);
    EXPECT_TRUE(session->calls.empty());
    // Last heard 3.31 s into the test, the host passes the limit at 4.81 s. The late check at 4.62
    // s says nothing, and one on time before 5.22 s finds the silence.
    clock.advance(0.6);
    EXPECT_EQ(session->calls, std::vector<std::string>{"lost"});
    EXPECT_EQ(countStarting("Studio hasn't answered"), 1u);
}

// Silence past the dead-peer bound ends the link, whatever TCP still thinks; its windows wait
// for the next one. A check that runs late judges nothing here either.
TEST_F(ServeTest, AHostSilentForTwentySecondsEndsTheLinkAndItsWindowsWait) {
    const auto session = openSession();
    clock.advance(1);
    viewer->receive(Signal::ClockPong{0, 0}, link);
    // Longer than the 20 s bound, so the overdue check would end the link if it judged.
    clock.stall(25);
    clock.advance(0.01);
    viewer->receive(Signal::ClockPong{0, 0}, link);
    // Silent for 19.5 s since it was last heard: long enough to lose the windows, not to end the
    // link. One more second makes 20.5 and does.
    clock.advance(19.5);
    EXPECT_EQ(countStarting("connection to Studio ended"), 0u);
    EXPECT_EQ(session->calls, std::vector<std::string>{"lost"});
    clock.advance(1);
    EXPECT_TRUE(logged("connection to Studio ended: silent for 20 s"));
    // The second "lost" comes from the link ending, which tells its windows again after closing
    // their media.
    EXPECT_EQ(session->calls, (std::vector<std::string>{"lost", "endMedia the connection ended: silent for 20 s", "lost"}));
    EXPECT_TRUE(session->restorable);
    EXPECT_EQ(viewer->detachedCount(), 1u);
    EXPECT_EQ(stateOf("Studio"), Mac::State{Mac::Checking{}});
}

// The name is kept as the host sent it in the link, the stored list and the message given to the
// log. Escaping happens when EventLog writes the line, so a name can't start a log line of its
// own.
TEST_F(ServeTest, AHostNameWithLineFeedsIsEscapedInTheLogAndPlainInTheList) {
    host->name = "Stu\ndio";
    link->connection->close("test");
    clock.advance(2);
    const auto again = authenticatedLink();
    ASSERT_TRUE(again);
    EXPECT_EQ(again->hostName, "Stu\ndio");
    EXPECT_EQ(viewer->hosts()[0].name, "Stu\ndio");
    const auto all = viewerLines();
    const auto line = std::find_if(all.begin(), all.end(),
                                   [](const auto& l) { return l.starts_with("authenticated to Stu\ndio"); });
    ASSERT_NE(line, all.end());
    const auto written = EventLog::line(std::chrono::system_clock::now(), "viewer", *line);
    EXPECT_NE(written.find("authenticated to Stu\\ndio"), std::string::npos);
    // The one line feed left is the end of the written line.
    EXPECT_EQ(std::count(written.begin(), written.end(), '\n'), 1);
}

}  // namespace
}  // namespace duvo::test
