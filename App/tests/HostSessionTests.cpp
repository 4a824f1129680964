/*
 * Takes a host session through its life, from the start over offer, answer and running figures to
 * the stop, with a fake transport, capture and input server and a clock moved by hand.
 * `makeSession` gives the session services and callbacks that record each call in the fixture's
 * vectors. The tests then fire the fakes' own callbacks and compare messages, log lines and
 * counts. Timed work runs inside `clock.advance`, while work handed over from a worker or through
 * the event loop needs `runUntil` or `runFor`. Two more tests check how ages are stored and their
 * medians taken.
 */
#include "App/Session/HostSession.h"
#include "DuvoKit/Core/Json.h"
#include "DuvoKit/SelfCheck/LatencyBarcode.h"
#include "DuvoPlatform/Support/MonotonicClock.h"
#include "FakeInputBackend.h"
#include "FixturePicture.h"
#include "SessionFixture.h"

#include <QImage>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <future>
#include <random>

namespace duvo::test {
namespace {

using fixtures::fixturePicture;

// The log shows this size as 640×480 pt, so fractions are cut off, not rounded: 640.7 would round
// to 641.
const WindowInfo notes{77, "Notes", "org.example.Notes", "Shopping", 640.7, 480.2};

// A session over a fake transport and capture, with the test's clock.
class SessionTest : public ::testing::Test {
protected:
    void SetUp() override {
        application();
        // Preferences outlive a test in `QSettings`, so the three that these tests set are cleared
        // both before and after. One left behind would change how the next session starts.
        for (const char* key : {"DuvoAudio", "DuvoHostStage", "DuvoEventLog"}) QSettings().remove(key);
    }
    void TearDown() override {
        for (const char* key : {"DuvoAudio", "DuvoHostStage", "DuvoEventLog"}) QSettings().remove(key);
    }

    std::shared_ptr<HostSession> makeSession(const WindowInfo& window = notes, LinkBudget budget = LinkBudget::unmeasured) {
        HostSession::Services services;
        services.transport = [this](LinkBudget given, bool sound) {
            // `exchange` hands over a test's own transport once and empties the slot, so the
            // session after it gets a plain fake again. Each plain fake takes a new source number,
            // from 9001 up, which keeps the encoder reports of two sessions apart.
            transports.push_back(nextTransport ? std::exchange(nextTransport, nullptr)
                                               : std::make_shared<FakeTransport>(given, sound, ++lastSource));
            return transports.back();
        };
        services.capture = [this] {
            captures.push_back(std::make_shared<FakeCapture>());
            return captures.back();
        };
        services.clock = clock.clock();
        services.accessibility = [this] { return accessible; };
        services.readMenus = [this](std::int32_t pid, std::function<void(HostMenus::Read)> done) {
            // The request is only noted. Nothing is answered until the test calls the stored
            // callback, so the test decides how long a read lasts.
            reads.emplace_back(pid, std::move(done));
        };
        services.pressMenu = [this](std::int32_t pid, std::vector<std::int64_t> path, std::string title,
                                    std::function<void(HostMenus::Pressed)> done) {
            presses.push_back({pid, std::move(path), std::move(title), std::move(done)});
        };
        services.input = [this](std::uint32_t shared, std::int32_t pid) {
            // The fake server has one window, the shared one, owned by the session's process and
            // holding the focus, so input is not held back for want of focus. The injector on top
            // of it is the real `HostInput`, which turns the viewer's key codes into those of the
            // server.
            inputBackend->windows = {{shared, {{0, 0}, {640, 480}}, pid, "notes"}};
            inputBackend->focused = InputBackend::Focus{shared, 0};
            return std::make_unique<HostInput>(shared, pid, inputBackend, [](std::uint32_t) { return true; },
                                               [this] { return clock.now(); });
        };
        services.focus = [this](std::uint32_t shared) {
            focused.push_back(shared);
            return true;
        };
        auto session = HostSession::make(Uuid::random(), window, budget, services);
        // The callback sits in the session itself, so a shared pointer in it would keep the
        // session alive forever. The raw one also serves as the mark by which `sentOf` tells
        // sessions apart.
        auto* raw = session.get();
        session->send = [this, raw](const Signal& message) { sent.emplace_back(raw, message); };
        session->onEnded = [this](const std::string& reason) { ended.push_back(reason); };
        session->onStopped = [this](const std::string& reason) { stopped.push_back(reason); };
        session->onRates = [this](double megabits, double fps) { rates.emplace_back(megabits, fps); };
        return session;
    }

    FakeTransport& transport() { return *transports.back(); }
    FakeCapture& capture() { return *captures.back(); }

    template <class Case>
    std::vector<Case> sentOf(const HostSession& session) const {
        std::vector<Case> found;
        for (const auto& [from, message] : sent) {
            if (auto value = message.template as<Case>(); value && from == &session) found.push_back(*value);
        }
        return found;
    }

    std::string prefix(const HostSession& session) const { return "session " + session.tag(); }

    LogLines log{"host", "input"};
    ManualClock clock;
    std::uint64_t lastSource = 9000;
    std::vector<std::shared_ptr<FakeTransport>> transports;
    std::vector<std::shared_ptr<FakeCapture>> captures;
    // The transport the next session gets, when the test has one of its own.
    std::shared_ptr<FakeTransport> nextTransport;
    std::vector<std::pair<const HostSession*, Signal>> sent;
    std::vector<std::string> ended;
    std::vector<std::string> stopped;
    std::vector<std::pair<double, double>> rates;
    bool accessible = true;
    std::vector<std::pair<std::int32_t, std::function<void(HostMenus::Read)>>> reads;
    struct Press {
        std::int32_t pid;
        std::vector<std::int64_t> path;
        std::string title;
        std::function<void(HostMenus::Pressed)> done;
    };
    std::vector<Press> presses;
    std::shared_ptr<FakeInputBackend> inputBackend = std::make_shared<FakeInputBackend>();
    std::vector<std::uint32_t> focused;
};

// The counters are running totals, with times in seconds. A test sets two samples one pass apart
// and the session works with their difference, so a single sample gives no rates.
MediaStatistics sample(double bytes, double packets, double frames, double encodeSeconds, double sendSeconds) {
    MediaStatistics statistics;
    statistics.counters = {{"rtp.bytesSent", bytes},
                           {"rtp.packetsSent", packets},
                           {"rtp.framesEncoded", frames},
                           {"rtp.totalEncodeTime", encodeSeconds},
                           {"rtp.totalPacketSendDelay", sendSeconds}};
    return statistics;
}

double wallMilliseconds() {
    return std::chrono::duration<double, std::milli>(std::chrono::system_clock::now().time_since_epoch()).count();
}

TEST_F(SessionTest, StartSendsTheOfferAndLogsWhatIsShared) {
    auto session = makeSession(notes, {4'000'000, 30'000'000, 80'000'000});
    session->start(notes.id);
    EXPECT_EQ(capture().started, notes.id);
    EXPECT_EQ(capture().askedFrames, 60);
    EXPECT_EQ(session->pid, 4242);
    ASSERT_EQ(sentOf<Signal::Offer>(*session).size(), 1u);
    EXPECT_EQ(sentOf<Signal::Offer>(*session)[0], (Signal::Offer{session->id, "v=0 offer"}));
    const auto p = prefix(*session);
    EXPECT_TRUE(log.has(p + ": field trials "));
    EXPECT_TRUE(log.has(p + ": bit rates 4–80 Mbit/s, starting at 30"));
    EXPECT_TRUE(log.has(p + ": sharing Notes “Shopping” 640×480 pt, capture interval 1/60 s"));
    EXPECT_TRUE(log.starting(p + ": frames stop after").empty());
    EXPECT_TRUE(log.starting(p + ": WebRTC event log").empty());

    transport().onCandidate("candidate:1 1 UDP 1 127.0.0.1 5000 typ host", std::string("video0"), 0);
    EXPECT_EQ(sentOf<Signal::Candidate>(*session),
              (std::vector<Signal::Candidate>{{session->id, "candidate:1 1 UDP 1 127.0.0.1 5000 typ host", "video0", 0}}));
    session->stop("closed by the viewer");
}

TEST_F(SessionTest, TheMediaEventLogIsAskedForOnlyByItsPreferenceAndNeverStarts) {
    QSettings().setValue("DuvoEventLog", true);
    auto session = makeSession();
    session->start(notes.id);
    const auto file = home() / "Library/Logs/Duvo" / ("eventlog-" + session->tag() + ".rtclog");
    EXPECT_TRUE(log.has(prefix(*session) + ": WebRTC event log not started: " + file.string()));
    session->stop("closed by the viewer");
}

TEST_F(SessionTest, BitRatesAreWholeMegabitsRoundedDown) {
    // 4,999,999 shows as 4 and 30,999,999 as 30, where rounding to the nearest would give 5 and
    // 31. 80,000,001 shows as 80, so nothing is rounded up either.
    auto session = makeSession(notes, {4'999'999, 30'999'999, 80'000'001});
    session->start(notes.id);
    EXPECT_TRUE(log.has(prefix(*session) + ": bit rates 4–80 Mbit/s, starting at 30"));
    session->stop("closed by the viewer");
}

TEST_F(SessionTest, TheHostStagePreferenceCutsTheFramePath) {
    struct Case {
        std::optional<const char*> stage;
        std::size_t pushed;
        bool measured;
    };
    // `capture` stops a frame before it is measured and `probe` after measuring but before the
    // transport. `encode` lets both frames reach the transport, as does having no preference.
    const Case cases[] = {{std::nullopt, 2, true}, {"capture", 0, false}, {"probe", 0, true}, {"encode", 2, true}};
    const WindowInfo fixture{5, "Fixture", std::string(HostSession::fixtureBundleID), "Duvo fixture", 320, 200};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stage.value_or("unset"));
        if (c.stage) QSettings().setValue("DuvoHostStage", *c.stage);
        else QSettings().remove("DuvoHostStage");
        log.clear();
        auto session = makeSession(fixture);
        session->start(fixture.id);
        EXPECT_EQ(log.starting(prefix(*session) + ": frames stop after " + c.stage.value_or("")).size(), c.stage ? 1u : 0u);
        // The time drawn goes into 32 bits, so the milliseconds since 1970 are taken modulo
        // 4,294,967,296, which is 2 to the power 32. Going 25 ms back gives the frame a known
        // least age, on which the check of the median rests.
        const auto drawn = std::uint32_t(std::fmod(wallMilliseconds() - 25, 4294967296.0));
        const VideoFrame frame = fixturePicture(320, 200, drawn);
        capture().onFrame(frame, 1.0, monotonicSeconds(), false);
        capture().onFrame(frame, 1.1, monotonicSeconds(), true);
        EXPECT_EQ(transport().pushedCount(), c.pushed);
        // A sharp refresh is logged, not measured: one sample from the first frame.
        EXPECT_EQ(session->captureAges->count(), c.measured ? 1u : 0u);
        EXPECT_EQ(session->displayAges->count(), c.measured ? 1u : 0u);
        EXPECT_EQ(session->deliveryAges->count(), c.measured ? 1u : 0u);
        if (c.measured) {
            EXPECT_GE(*session->captureAges->median(), 25);
            EXPECT_LT(*session->captureAges->median(), 1000);
        }
        session->stop("closed by the viewer");
    }
}

TEST_F(SessionTest, OnlyTheFixturesFramesAreMeasured) {
    auto session = makeSession();
    session->start(notes.id);
    const auto drawn = std::uint32_t(std::fmod(wallMilliseconds(), 4294967296.0));
    // The picture bears a stamp just as the fixture's does, yet no age is taken: the window's
    // bundle id decides, not what the pixels hold. The frame itself still goes to the transport.
    capture().onFrame(fixturePicture(320, 200, drawn), 1.0, monotonicSeconds(), false);
    EXPECT_EQ(transport().pushedCount(), 1u);
    EXPECT_EQ(session->captureAges->count(), 0u);
    session->stop("closed by the viewer");
}

TEST_F(SessionTest, SoundFollowsTheAudioPreferenceAndTheCapture) {
    struct Case {
        const char* name;
        std::optional<QVariant> preference;
        bool captureHasSound;
        bool sendsAudio;
        bool soundOn;
        bool line;
        bool notice;
    };
    // Only a value of false, stored as a bool or as the text `false`, turns sound off here. Unset,
    // another text and the number 7 leave it on. The log line needs sound on and a capture without
    // it; the notice needs a session that sends sound as well.
    const Case cases[] = {
        {"unset, with sound", std::nullopt, true, true, true, false, false},
        {"unset, without sound, sending", std::nullopt, false, true, true, true, true},
        {"unset, without sound, not sending", std::nullopt, false, false, true, true, false},
        {"a text, without sound", QVariant("yes"), false, true, true, true, true},
        {"a number, without sound", QVariant(7), false, false, true, true, false},
        {"false", QVariant(false), false, true, false, false, false},
        {"false as the settings file keeps it", QVariant("false"), true, true, false, false, false},
        {"true, without sound, sending", QVariant(true), false, true, true, true, true},
        {"true, with sound, sending", QVariant(true), true, true, true, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.preference) QSettings().setValue("DuvoAudio", *c.preference);
        else QSettings().remove("DuvoAudio");
        EXPECT_EQ(HostSession::audioOn(), c.soundOn);
        log.clear();
        // Messages are filed under the session's address, and a new session may get the address of
        // one already freed. Clearing keeps the last case's notice from being counted for this
        // one.
        sent.clear();
        auto session = makeSession();
        capture().hasSound = c.captureHasSound;
        session->sendsAudio->set(c.sendsAudio);
        session->start(notes.id);
        EXPECT_EQ(transport().sound, c.soundOn);
        EXPECT_EQ(capture().askedAudio, c.soundOn);
        EXPECT_EQ(log.has(prefix(*session) + ": Notes opens without sound"), c.line);
        const auto notices = sentOf<Signal::Notice>(*session);
        EXPECT_EQ(notices.size(), c.notice ? 1u : 0u);
        if (c.notice) {
            EXPECT_EQ(notices[0].text, "This window opened without sound. Close it and open it again to try once more.");
        }
        session->stop("closed by the viewer");
    }
}

TEST_F(SessionTest, SoundGoesToTheViewerOnlyWhileTheSessionSendsIt) {
    auto session = makeSession();
    session->start(notes.id);
    WindowCapture::Sound block{std::vector<float>(480, 0.25f), 10.0};  // 240 frames: one packet
    capture().onAudio(block);
    // This block is dropped, not kept for later: once sending is on, one new block gives one
    // packet, not two.
    EXPECT_TRUE(transport().sounds.empty());
    session->sendsAudio->set(true);
    capture().onAudio(block);
    EXPECT_EQ(transport().sounds.size(), 1u);
    // Sound the server gave at another rate is not sent as if it were 48 kHz.
    WindowCapture::Sound other = block;
    other.rate = 44'100;
    capture().onAudio(other);
    EXPECT_EQ(transport().sounds.size(), 1u);
    session->stop("closed by the viewer");
}

TEST_F(SessionTest, TheSoundLineSaysWhySoundIsNotSent) {
    struct Case {
        bool sending;
        bool allowed;
        std::string ending;
    };
    // The reason is given only while nothing is sent. In the first case the viewer may not hear
    // sound, but as the session is sending, the line ends without a reason. In the two silent
    // cases the permission decides which reason is shown.
    const Case cases[] = {
        {true, false, " ms"},
        {false, true, " ms (not sent: another window of the app has it)"},
        {false, false, " ms (not sent: the viewer may not hear sound)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ending);
        log.clear();
        auto session = makeSession();
        session->allowsSound = [&] { return c.allowed; };
        session->sendsAudio->set(c.sending);
        session->start(notes.id);
        // 6,000 frames are 0.125 s: the second block comes 125 ms after the first ended.
        capture().onAudio({std::vector<float>(12'000, 0.5f), 1.0});
        capture().onAudio({std::vector<float>(12'000, -0.5f), 1.25});
        clock.advance(1.0);
        const auto lines = log.starting(prefix(*session) + ": sound in: ");
        ASSERT_EQ(lines.size(), 1u);
        // The first block runs from 1.0 to 1.125 s and the second starts at 1.25 s, hence the gap
        // of 125. The peak is the largest absolute value, so −0.5 counts like 0.5, and two blocks
        // of 6,000 make the 12,000 frames.
        EXPECT_EQ(lines[0], prefix(*session) + ": sound in: 2 buffers, 12000 frames (48000 Hz × 2, 32-bit float), peak 0.5000, "
                                               "largest gap 125" + c.ending);
        // A second without sound writes no line.
        clock.advance(1.0);
        EXPECT_EQ(log.starting(prefix(*session) + ": sound in: ").size(), 1u);
        session->stop("closed by the viewer");
    }
}

TEST_F(SessionTest, ACaptureThatCannotStartSendsNoOffer) {
    auto session = makeSession();
    capture().startFailure = "no such window";
    EXPECT_THROW(session->start(notes.id), WindowCapture::Error);
    EXPECT_TRUE(sentOf<Signal::Offer>(*session).empty());
    EXPECT_GE(capture().stops, 1);
    EXPECT_TRUE(transport().closed);
    // The encoder's reports find a session through its source number. A failed start must take
    // that entry out again; left in, it would lead reports to a session that has ended.
    EXPECT_FALSE(EncoderCounters::onFrame(transport().source));
    clock.advance(5);
    EXPECT_TRUE(log.starting(prefix(*session) + ": sent").empty());
}

TEST_F(SessionTest, AnOfferThatFailsStopsTheCaptureAndClosesTheTransport) {
    auto session = makeSession();
    transport().offerFailure = "WebRTC refused the offer";
    // The error still reaches the caller, but only after both halves are put away. The capture is
    // not running and the transport is closed, so whoever called `start` has nothing left to stop.
    EXPECT_THROW(session->start(notes.id), std::runtime_error);
    EXPECT_TRUE(sentOf<Signal::Offer>(*session).empty());
    EXPECT_FALSE(capture().running);
    EXPECT_TRUE(transport().closed);
    EXPECT_FALSE(EncoderCounters::onFrame(transport().source));
    clock.advance(5);
    EXPECT_TRUE(log.starting(prefix(*session) + ": sent").empty());
    EXPECT_TRUE(log.starting(prefix(*session) + ": sharing").empty());
}

TEST_F(SessionTest, EachConnectSendsTheNewestFrameThreeTimes) {
    auto session = makeSession();
    session->start(notes.id);
    transport().onConnected();
    EXPECT_EQ(capture().resends, 1);
    EXPECT_TRUE(log.has(prefix(*session) + ": media connected; sending the newest frame again"));
    // After a connect the newest frame goes at once, then between 0.29 and 0.31 s, and again
    // between 1.29 and 1.31 s: 0.29 + 0.02 = 0.31, then + 0.98 = 1.29, then + 0.02 = 1.31. Each
    // moment is looked at just before and just after.
    clock.advance(0.29);
    EXPECT_EQ(capture().resends, 1);
    clock.advance(0.02);
    EXPECT_EQ(capture().resends, 2);
    clock.advance(0.98);
    EXPECT_EQ(capture().resends, 2);
    clock.advance(0.02);
    EXPECT_EQ(capture().resends, 3);
    clock.advance(10);
    EXPECT_EQ(capture().resends, 3);

    // A second connect starts a new series of its own, so 3 + 3 = 6. The first series does not use
    // up the count.
    transport().onConnected();
    clock.advance(1.31);
    EXPECT_EQ(capture().resends, 6);
    session->stop("closed by the viewer");
}

TEST_F(SessionTest, StopEndsEverythingInOrderAndReportsOnce) {
    auto session = makeSession();
    session->start(notes.id);
    const auto source = transport().source;
    ASSERT_TRUE(EncoderCounters::onFrame(source));
    std::vector<std::string> order;
    // The checks sit inside the callback because that is the moment that matters: whoever hears of
    // the stop may count on the transport being closed and the capture at rest.
    session->onStopped = [&](const std::string& reason) {
        order.push_back("stopped: " + reason);
        EXPECT_TRUE(transport().closed);
        EXPECT_FALSE(capture().running);
    };
    session->stop("the viewer disconnected");
    ASSERT_EQ(order, (std::vector<std::string>{"stopped: the viewer disconnected"}));
    EXPECT_FALSE(EncoderCounters::onFrame(source));
    const auto lines = log.all();
    const auto endedLine = std::find(lines.begin(), lines.end(), prefix(*session) + " ended: the viewer disconnected");
    ASSERT_NE(endedLine, lines.end());
    ASSERT_NE(endedLine + 1, lines.end());
    EXPECT_TRUE((endedLine + 1)->starts_with("summary {\"app\":\"org.example.Notes\","));
    // A session without input writes nothing under "input".
    EXPECT_TRUE(std::none_of(lines.begin(), lines.end(), [](const std::string& line) { return line.find("release") != std::string::npos; }));
}

TEST_F(SessionTest, NothingIsCalledAfterStop) {
    auto session = makeSession();
    session->start(notes.id);
    clock.advance(1);
    session->stop("closed by the viewer");
    // Counted after the stop, since the stop itself makes a last pass over the statistics and may
    // send from it. What comes later must add nothing.
    const auto sentBefore = sent.size();
    const auto ratesBefore = rates.size();
    const auto resendsBefore = capture().resends;

    // These are calls such as a transport or capture may still make when the session has just
    // stopped. The refusal set before `accept` would be reported as an end if the late answer were
    // still taken.
    transport().onEnded("media connection closed");
    transport().onCandidate("candidate:2", std::nullopt, 1);
    transport().onConnected();
    capture().onWindowGone();
    transport().acceptFailure = "no";
    session->accept("v=0 late");
    runFor(std::chrono::milliseconds(20));
    clock.advance(5);
    EXPECT_TRUE(ended.empty());
    EXPECT_EQ(sent.size(), sentBefore);
    EXPECT_EQ(rates.size(), ratesBefore);
    EXPECT_EQ(capture().resends, resendsBefore);
    EXPECT_EQ(stopped.size(), 1u);
}

// The capture's popups reaching outside the window go to the viewer as PNG pictures of their
// pixels at their places, and an empty list once they close; a popup too large for one
// message is left out rather than ending the viewer's link.
TEST_F(SessionTest, PopupsReachingOutsideTheWindowGoToTheViewerAsPictures) {
    auto session = makeSession();
    session->start(notes.id);
    WindowCapture::OutsidePopup menu{-4, 130, 3, 2, {}};
    // The capture's pixels are in the order blue, green, red, alpha. So 99 22 CC must come out of
    // the PNG as red CC, green 22 and blue 99; swapped channels would show here. Six pixels fill
    // the 3×2 picture.
    for (int i = 0; i < 6; ++i) menu.pixels.insert(menu.pixels.end(), {0x99, 0x22, 0xCC, 0xFF});
    // Noise, which PNG cannot make smaller than the message's limit.
    WindowCapture::OutsidePopup huge{0, 200, 1000, 1000, {}};
    std::mt19937 noise(7);
    for (int i = 0; i < 1000 * 1000; ++i) {
        huge.pixels.insert(huge.pixels.end(), {std::uint8_t(noise()), std::uint8_t(noise()), std::uint8_t(noise()), 0xFF});
    }
    capture().onOutsidePopups({menu, huge});
    capture().onOutsidePopups({});
    // The pictures do not go out within the call, so the test has to wait. The empty list must
    // come after the first one, or the viewer would keep a closed popup on show.
    ASSERT_TRUE(runUntil([&] { return sentOf<Signal::Popups>(*session).size() == 2; }));
    const auto popups = sentOf<Signal::Popups>(*session);
    EXPECT_EQ(popups[0].session, session->id);
    ASSERT_EQ(popups[0].popups.size(), 1u);
    const PopupPicture& shown = popups[0].popups[0];
    EXPECT_EQ((std::vector<double>{shown.x, shown.y, shown.width, shown.height}), (std::vector<double>{-4, 130, 3, 2}));
    const QImage picture = QImage::fromData(shown.png.data(), int(shown.png.size()), "PNG");
    ASSERT_EQ(picture.size(), QSize(3, 2));
    EXPECT_EQ(picture.pixel(2, 1), qRgba(0xCC, 0x22, 0x99, 0xFF));
    EXPECT_TRUE(popups[1].popups.empty());
    session->stop("The window was closed.");
}

TEST_F(SessionTest, TheSessionReportsItsOwnEnds) {
    auto session = makeSession();
    session->start(notes.id);
    // These two ends come by way of the event loop, hence the wait. The refused answer below is
    // reported within `accept` itself.
    transport().onEnded("media connection failed");
    capture().onWindowGone();
    EXPECT_TRUE(runUntil([&] { return ended.size() == 2; }));
    transport().acceptFailure = "the description was refused";
    session->accept("v=0 answer");
    transport().acceptFailure.reset();
    session->accept("v=0 second");
    EXPECT_EQ(ended, (std::vector<std::string>{"media connection failed", "The window was closed.",
                                               "the answer was refused: the description was refused"}));
    EXPECT_EQ(transport().answers, (std::vector<std::string>{"v=0 second"}));
    session->stop("The window was closed.");
}

TEST_F(SessionTest, RatesGoOutFromTheSecondPassOnFromCounterDifferences) {
    auto session = makeSession();
    session->start(notes.id);
    // The first pass has nothing to subtract from, so it only writes its log line; no rates and no
    // message go out.
    transport().setStatistics(sample(1'000'000, 1000, 100, 0.5, 0.2));
    clock.advance(1);
    EXPECT_TRUE(sentOf<Signal::SessionStats>(*session).empty());
    EXPECT_TRUE(rates.empty());
    EXPECT_EQ(log.starting(prefix(*session) + ": sent ").size(), 1u);

    // Over one second this is 2,500,000 bytes × 8 = 20 Mbit and 60 frames. Encoding took 0.3 s
    // over 60 frames = 5 ms each, and sending 0.05 s over 500 packets = 0.1 ms each.
    transport().setStatistics(sample(3'500'000, 1500, 160, 0.8, 0.25));
    clock.advance(1);
    ASSERT_EQ(sentOf<Signal::SessionStats>(*session).size(), 1u);
    const auto stats = sentOf<Signal::SessionStats>(*session)[0];
    EXPECT_DOUBLE_EQ(stats.megabits, 20);
    EXPECT_DOUBLE_EQ(stats.fps, 60);
    EXPECT_DOUBLE_EQ(stats.encode, 0.3 / 60 * 1000);
    EXPECT_DOUBLE_EQ(stats.send, 0.05 / 500 * 1000);
    EXPECT_EQ(rates, (std::vector<std::pair<double, double>>{{20, 60}}));

    // The transport restarted: counters that went back count 0, and the fallbacks apply.
    auto restarted = sample(10, 0, 1, 0, 0);
    // With no new frames or packets there is nothing to divide by, so the transport's own figures
    // of 4.5 and 0.7 are shown instead.
    restarted.encodeTime = 4.5;
    restarted.sendDelay = 0.7;
    transport().setStatistics(restarted);
    clock.advance(1);
    const auto after = sentOf<Signal::SessionStats>(*session).back();
    EXPECT_EQ(after.megabits, 0);
    EXPECT_EQ(after.fps, 0);
    EXPECT_EQ(after.encode, 4.5);
    EXPECT_EQ(after.send, 0.7);
    session->stop("closed by the viewer");
}

TEST_F(SessionTest, TheEncodeTimeFavoursTheSessionsOwnEncodedFrames) {
    auto session = makeSession();
    session->start(notes.id);
    transport().setStatistics(sample(0, 0, 0, 0, 0));
    // The first pass runs at 1 s. The reports come at 1.5 s, so they are still within the last
    // second when the second pass runs at 2 s.
    clock.advance(1.5);
    EncoderCounters::report({.sinceShown = 7, .source = transport().source});
    EncoderCounters::report({.sinceShown = 9, .source = transport().source});
    EncoderCounters::report({.sinceShown = 1000, .source = transport().source});  // out of range
    EncoderCounters::report({.sinceShown = 0, .source = transport().source});     // out of range
    transport().setStatistics(sample(1000, 10, 2, 1, 1));
    clock.advance(0.5);
    // By the counters alone a frame would have taken 1 s over 2 frames = 500 ms. The 9 shows that
    // the session's own reports win; of the two values 7 and 9, the median takes the upper one.
    EXPECT_EQ(sentOf<Signal::SessionStats>(*session).back().encode, 9);
    EXPECT_EQ(session->encodedAges->count(), 2u);
    session->stop("closed by the viewer");
}

TEST_F(SessionTest, TwoSessionsKeepTheirOwnEncoderFigures) {
    auto first = makeSession();
    first->start(notes.id);
    const auto firstSource = transport().source;
    auto second = makeSession();
    second->start(notes.id);
    const auto secondSource = transport().source;

    EncoderCounters::report({.bytes = 40'000, .sinceShown = 5, .sharpRefresh = true, .source = firstSource});
    EncoderCounters::report({.bytes = 55'000, .sinceShown = 8, .sharpRefresh = true, .source = secondSource});
    EncoderCounters::report({.bytes = 900, .sinceShown = 8, .source = secondSource});
    EXPECT_EQ(first->encodedAges->count(), 1u);
    EXPECT_EQ(second->encodedAges->count(), 2u);

    // Stopping the second session removes only its own entry: the first still gets the report that
    // follows.
    second->stop("closed by the viewer");
    EncoderCounters::report({.bytes = 800, .sinceShown = 6, .source = firstSource});
    EXPECT_EQ(first->encodedAges->count(), 2u);
    // Only sharp refreshes count here, so the second session has 55,000, not 55,900, and the first
    // stays at 40,000 without the other's bytes.
    EXPECT_EQ(Json::parse(first->summary())["sharpRefreshBytes"], 40'000);
    EXPECT_EQ(Json::parse(log.starting("summary ").back().substr(8))["sharpRefreshBytes"], 55'000);
    first->stop("closed by the viewer");
}

TEST_F(SessionTest, TheStatisticsLineShowsDashesAndZerosWithoutStatistics) {
    auto session = makeSession();
    session->start(notes.id);
    // The transport has been given no statistics, so names and measured times have no source and
    // show a dash, while counts and the two rates show 0.
    clock.advance(1);
    const auto lines = log.starting(prefix(*session) + ": sent ");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], prefix(*session) +
                            ": sent - - 0×0 0.0 fps, 0.0 Mbit/s, RTT -, target - Mbit/s, limited by -, into WebRTC -, "
                            "encoded -, captured 0 (0 with a large change, 0 unchanged, 0 paced, 0 incomplete), door "
                            "drops 0, sharp refreshes 0, overshoots 0, encode -, send delay -");
    session->stop("closed by the viewer");
}

TEST_F(SessionTest, TheStatisticsLineShowsEachPassesFigures) {
    const WindowInfo fixture{5, "Fixture", std::string(HostSession::fixtureBundleID), "Duvo fixture", 320, 200};
    auto session = makeSession(fixture);
    session->start(fixture.id);
    MediaStatistics statistics;
    statistics.codec = "H264";
    statistics.implementation = "Duvo x264 low latency";
    statistics.width = 1280;
    statistics.height = 720;
    statistics.framesPerSecond = 59.96;
    statistics.bytes = 2'500'000;
    statistics.roundTrip = 1.4;
    statistics.targetBitrate = 30'000'000;
    statistics.qualityLimitation = "none";
    statistics.sourceFrames = 61;
    statistics.frames = 60;
    // 4.25 lies exactly between two tenths and goes to the even one, 4.2. 0.35 cannot be held
    // exactly in binary and lies a little below, so it shows as 0.3.
    statistics.encodeTime = 4.25;
    statistics.sendDelay = 0.35;
    transport().setStatistics(statistics);
    capture().countsNow = {62, 3, 1, 2, 4};
    clock.advance(0.5);
    const auto drawn = std::uint32_t(std::fmod(wallMilliseconds() - 20, 4294967296.0));
    capture().onFrame(fixturePicture(320, 200, drawn), 1.0, monotonicSeconds(), false);
    clock.advance(0.5);
    const std::string line = log.starting(prefix(*session) + ": sent ").at(0);
    EXPECT_TRUE(line.starts_with(prefix(*session) +
                                 ": sent H264 Duvo x264 low latency 1280×720 60.0 fps, 20.0 Mbit/s, RTT 1 ms, target "
                                 "30.0 Mbit/s, limited by none, into WebRTC 61, encoded 60, captured 62 (2 with a large "
                                 "change, 4 unchanged, 3 paced, 1 incomplete), door drops 0, sharp refreshes 0, overshoots "
                                 "0, encode 4.2 ms, send delay 0.3 ms, captured "))
        << line;
    EXPECT_NE(line.find(" ms after drawn (shown after "), std::string::npos) << line;
    EXPECT_TRUE(line.ends_with(" ms later)")) << line;

    statistics.sourceFrames = 125;
    statistics.frames = 121;
    transport().setStatistics(statistics);
    // The capture's counts are totals too. The second line has 100 − 62 = 38 captured and 10 − 4 =
    // 6 unchanged; the three that stayed the same show 0. Likewise 125 − 61 = 64 frames went into
    // WebRTC and 121 − 60 = 61 were encoded.
    capture().countsNow = {100, 3, 1, 2, 10};
    clock.advance(1);
    const std::string next = log.starting(prefix(*session) + ": sent ").at(1);
    EXPECT_NE(next.find("into WebRTC 64, encoded 61, captured 38 (0 with a large change, 6 unchanged, 0 paced, 0 "
                        "incomplete)"),
              std::string::npos)
        << next;
    session->stop("closed by the viewer");
}

// webrtcbin reports no frame rate: the line then counts the frames encoded since the last one.
TEST_F(SessionTest, TheStatisticsLineCountsItsFrameRateWhereTheTransportKeepsNone) {
    auto session = makeSession();
    session->start(notes.id);
    MediaStatistics statistics;
    // The rate is the growth of the total: 30, then 75 − 30 = 45, then 0 when the total stands
    // still, then 105 − 75 = 30. The third pass shows that an unchanged total gives 0, not the
    // last rate again.
    const struct {
        std::int64_t encoded;
        double after;
        const char* rate;
    } passes[] = {{30, 1, " 30.0 fps, "}, {75, 1, " 45.0 fps, "}, {75, 1, " 0.0 fps, "}, {105, 1, " 30.0 fps, "}};
    std::size_t line = 0;
    for (const auto& pass : passes) {
        statistics.frames = pass.encoded;
        transport().setStatistics(statistics);
        clock.advance(pass.after);
        const auto lines = log.starting(prefix(*session) + ": sent ");
        ASSERT_EQ(lines.size(), ++line);
        EXPECT_NE(lines.back().find(pass.rate), std::string::npos) << lines.back();
    }
    session->stop("closed by the viewer");
}

TEST_F(SessionTest, AStopDuringTheWaitMakesOneLastPass) {
    auto session = makeSession();
    session->start(notes.id);
    transport().setStatistics(sample(1000, 10, 1, 0, 0));
    clock.advance(1);
    transport().setStatistics(sample(2000, 20, 2, 0, 0));
    // Half a second into the wait, the stop makes its pass at once instead of at 2 s. That is the
    // second pass, so it is also the first that can send rates. Five seconds later the counts are
    // unchanged: the loop has ended.
    clock.advance(0.5);
    session->stop("closed by the viewer");
    EXPECT_EQ(log.starting(prefix(*session) + ": sent ").size(), 2u);
    EXPECT_EQ(sentOf<Signal::SessionStats>(*session).size(), 1u);
    clock.advance(5);
    EXPECT_EQ(log.starting(prefix(*session) + ": sent ").size(), 2u);
    EXPECT_EQ(sentOf<Signal::SessionStats>(*session).size(), 1u);
}

TEST_F(SessionTest, DropsPerSecondKeepTheLast600Passes) {
    auto session = makeSession();
    session->start(notes.id);
    // One pass a second gives 700 passes, each with its log line. The summary keeps just the last
    // 600, so a long session does not make it grow without end.
    clock.advance(700);
    const Json summary = Json::parse(session->summary());
    EXPECT_EQ(summary["doorDropsPerSecond"].size(), 600u);
    EXPECT_EQ(log.starting(prefix(*session) + ": sent ").size(), 700u);
    session->stop("closed by the viewer");
}

TEST_F(SessionTest, TheSummaryHasItsTwentyFourSortedKeys) {
    auto session = makeSession(notes, {4'000'000, 30'000'000, 80'000'000});
    session->start(notes.id);
    MediaStatistics statistics;
    statistics.bytes = 5'000'000;
    statistics.width = 1280;
    statistics.height = 720;
    statistics.frames = 600;
    statistics.codec = "H264";
    transport().setStatistics(statistics);
    capture().movesNow = 3;
    clock.advance(4);
    const std::string text = session->summary();
    EXPECT_EQ(text.find(' '), std::string::npos);  // compact
    const Json summary = Json::parse(text);
    std::vector<std::string> keys;
    for (const auto& [key, value] : summary.items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"app", "bitrateMaximum", "bitrateMinimum", "bitrateStart",
                                              "capturedAfterDrawn", "codec", "deliveredAfterShown", "doorDrops",
                                              "doorDropsPerSecond", "encodeTime", "encoder", "framesAdmitted",
                                              "framesEncoded", "height", "megabitsPerSecond", "overshoots", "seconds",
                                              "sendDelay", "session", "sharpRefreshBytes", "sharpRefreshes",
                                              "shownAfterDrawn", "width", "windowMoves"}));
    EXPECT_TRUE(text.starts_with("{\"app\":\"org.example.Notes\",\"bitrateMaximum\":80000000,"));
    EXPECT_EQ(summary["session"], session->id.text());
    // −1 stands for a median without samples, as no frame was measured here. It cannot be mistaken
    // for an age of 0.
    EXPECT_EQ(summary["capturedAfterDrawn"], -1);
    EXPECT_EQ(summary["shownAfterDrawn"], -1);
    EXPECT_EQ(summary["deliveredAfterShown"], -1);
    EXPECT_EQ(summary["encodeTime"], -1);
    EXPECT_EQ(summary["encoder"], "");
    EXPECT_EQ(summary["seconds"], 4.0);
    EXPECT_EQ(summary["megabitsPerSecond"], 10.0);
    EXPECT_EQ(summary["framesEncoded"], 600);
    EXPECT_EQ(summary["windowMoves"], 3);
    EXPECT_EQ(summary["sharpRefreshBytes"], 0);
    session->stop("closed by the viewer");
}

TEST_F(SessionTest, ASummaryThatCannotBeWrittenIsEmpty) {
    // The byte FF never occurs in UTF-8, so the JSON text cannot be written. The summary is then
    // empty; an exception would otherwise come up in the middle of a stop, which writes the
    // summary too.
    const WindowInfo broken{9, "Broken", "org.example.\xff", "Title", 100, 100};
    auto session = makeSession(broken);
    EXPECT_EQ(session->summary(), "");
}

TEST(Ages, KeepsTheNewest30000OnceItReaches33000) {
    double now = 0;
    Ages ages([&] { return now; });
    // Nothing is dropped at 33,000. The next value cuts the store to 30,000 in one go, so old
    // values are removed in batches and not with each addition.
    for (int value = 1; value <= 33'000; ++value) ages.add(value);
    EXPECT_EQ(ages.count(), 33'000u);
    ages.add(33'001);
    EXPECT_EQ(ages.count(), 30'000u);
    // The newest 30,000 are 3,002 ... 33,001.
    EXPECT_EQ(ages.median(), 3'002 + 15'000);
}

TEST(Ages, TheRecentMedianLooksAtTheLastSecondOnly) {
    double now = 100;
    Ages ages([&] { return now; });
    EXPECT_FALSE(ages.median());
    EXPECT_FALSE(ages.recentMedian());
    for (double value : {50.0, 60.0, 70.0}) ages.add(value);
    now = 100.6;
    for (double value : {5.0, 7.0}) ages.add(value);
    // The last second now reaches back to 100.2, which leaves out the three values of 100.0. Of 5
    // and 7 the upper is taken; over all five, sorted as 5, 7, 50, 60, 70, the middle is 50. At
    // 102 even the newest values are older than a second.
    now = 101.2;
    EXPECT_EQ(ages.recentMedian(), 7);
    EXPECT_EQ(ages.median(), 50);
    now = 102;
    EXPECT_FALSE(ages.recentMedian());
}


using Mouse = InputEvent::Mouse;

TEST_F(SessionTest, AViewOnlyViewerIsToldOnceAndItsReleasesStillPass) {
    bool control = true;
    auto session = makeSession();
    // The permission is asked for again as messages come in, so a change takes hold during a
    // session without any call to it.
    session->allowsControl = [&control] { return control; };
    session->start(notes.id);
    session->receive({InputEvent::Key{0x00, true}, Mouse{Mouse::Kind::down, 0, 10, 10, 1}});
    ASSERT_TRUE(session->lastAction);
    inputBackend->posted.clear();

    control = false;
    clock.advance(1);
    // Of these five events the key, the move and the text are dropped, which makes 3. The two
    // releases pass: the first brings up key 38 and button 1, the second finds nothing held and
    // posts nothing.
    session->receive({InputEvent::Key{0x01, true}, InputEvent::ReleaseAll{}, Mouse{Mouse::Kind::move, 0, 5, 5, 0},
                      InputEvent::ReleaseAll{}, InputEvent::Text{"x"}});
    EXPECT_EQ(session->viewOnlyDropped, 3);
    // The releases reached the injector: what was held came up, once.
    EXPECT_EQ(inputBackend->posted, (std::vector<std::string>{"key up 38", "up 1"}));
    EXPECT_EQ(*session->lastAction, 1000);  // releases are no action
    // This key makes it 4 without a line of its own, as it falls in the same second as the first.
    // The two picks make 5 and 6, and each is logged. The viewer still gets a single notice for
    // all of it.
    session->receive({InputEvent::Key{0x02, true}});
    session->pickMenu({0, 1}, "Copy");
    session->pickMenu({0, 1}, "Copy");
    EXPECT_EQ(session->viewOnlyDropped, 6);
    const auto notices = sentOf<Signal::Notice>(*session);
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].text, "View only: this Mac may see Notes here, not use it.");
    const std::string tag = prefix(*session);
    std::vector<std::string> lines;
    for (const auto& line : log.also()) {
        if (line.starts_with(tag)) lines.push_back(line);
    }
    EXPECT_EQ(lines, (std::vector<std::string>{tag + ": view only: input not passed on (3 so far)",
                                                    tag + ": view only: menu item “Copy” not passed on (5 so far)",
                                                    tag + ": view only: menu item “Copy” not passed on (6 so far)"}));
    EXPECT_TRUE(presses.empty());
}

// Ten messages of 20,000 keys held the main thread for seconds: what one message and one
// second inject is bounded, and the rest is dropped with a count in the log.
TEST_F(SessionTest, AFloodOfInputIsInjectedWithinItsAllowanceAndTheRestCounted) {
    auto session = makeSession();
    session->allowsControl = [] { return true; };
    session->start(notes.id);
    const InputEvent down(InputEvent::Key{0x00, true});
    const InputEvent up(InputEvent::Key{0x00, false});
    std::vector<InputEvent> keys;
    keys.reserve(20'000);
    for (int i = 0; i < 10'000; ++i) keys.insert(keys.end(), {down, up});
    struct Step {
        const char* name;
        double advance;
        std::size_t messages;
        std::size_t injected;
    };
    // Each message gives at most 100 events and each second at most 1000. So the first message
    // injects 100, nine more the remaining 900, and the next ten nothing. With 0.2 + 0.3 + 0.5 the
    // fourth step is 1 s after the first and has a fresh 1000.
    const Step steps[] = {
        {"one message", 0, 1, InputAllowance::perMessage},
        {"nine more in the same second", 0.2, 9, InputAllowance::perSecond - InputAllowance::perMessage},
        {"ten more in that second", 0.3, 10, 0},
        {"the next second", 0.5, 10, InputAllowance::perSecond},
    };
    std::int64_t dropped = 0;
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        clock.advance(step.advance);
        inputBackend->posted.clear();
        for (std::size_t i = 0; i < step.messages; ++i) session->receive(keys);
        EXPECT_EQ(inputBackend->posted.size(), step.injected);
        dropped += std::int64_t(step.messages * keys.size() - step.injected);
        EXPECT_EQ(session->inputDropped, dropped);
    }
    std::vector<std::string> lines;
    for (const auto& line : log.also()) {
        if (line.find("dropped") != std::string::npos) lines.push_back(line);
    }
    // One line a second: the first of each second says how many so far.
    const std::string tag = prefix(*session) + ": input over 100 events a message or 1000 a second dropped (";
    // The first message drops 20,000 − 100 = 19,900. The first three steps together drop 19,900 +
    // 179,100 + 200,000 = 399,000, and the first message of the next second adds 19,900, which
    // gives 418,900.
    EXPECT_EQ(lines, (std::vector<std::string>{tag + "19900 so far)", tag + "418900 so far)"}));
}

TEST_F(SessionTest, ALockedScreenHoldsInputBackFromTheStartAndAfterALock) {
    auto session = makeSession();
    session->allowsControl = [] { return true; };
    session->setLocked(true);
    session->start(notes.id);
    session->receive({InputEvent::Key{0x00, true}, Mouse{Mouse::Kind::down, 0, 10, 10, 1}});
    EXPECT_TRUE(inputBackend->posted.empty());
    session->setLocked(false);
    // Unlocking does not replay what was dropped during the lock: the backend sees only the key
    // sent from here on.
    session->receive({InputEvent::Key{0x00, true}});
    EXPECT_EQ(inputBackend->posted, std::vector<std::string>{"key down 38"});
    inputBackend->posted.clear();
    session->setLocked(true);
    EXPECT_EQ(inputBackend->posted, std::vector<std::string>{"key up 38"});
    const auto notices = sentOf<Signal::Notice>(*session);
    ASSERT_EQ(notices.size(), 2u);
    EXPECT_EQ(notices[0].text, HostInput::focusNotice);
    EXPECT_EQ(notices[1].text, HostInput::unreachableNotice);
}

TEST_F(SessionTest, WithoutAccessibilityInputIsRefusedOnceAndMenusAreEmpty) {
    accessible = false;
    bool control = false;
    auto session = makeSession();
    session->allowsControl = [&control] { return control; };
    session->start(notes.id);
    // Control is missing too, but for input the lack of Accessibility is what the viewer hears,
    // once for both messages. For a pick the order of the two checks is reversed.
    session->receive({InputEvent::Key{0x00, true}});
    session->receive({InputEvent::Key{0x00, true}});
    session->sendMenus();
    // Lack of control wins over lack of Accessibility for a pick.
    session->pickMenu({0}, "File");
    control = true;
    session->pickMenu({0}, "File");
    EXPECT_TRUE(inputBackend->posted.empty());
    EXPECT_TRUE(reads.empty());
    const auto notices = sentOf<Signal::Notice>(*session);
    ASSERT_EQ(notices.size(), 3u);
    EXPECT_EQ(notices[0].text, HostSession::noAccessibilityNotice);
    EXPECT_EQ(notices[1].text, "View only: this Mac may see Notes here, not use it.");
    EXPECT_EQ(notices[2].text, HostSession::noAccessibilityNotice);
    // Two empty menu bars: one from the start and one from `sendMenus`. The viewer gets an answer
    // each time, though no read was begun.
    EXPECT_EQ(sentOf<Signal::MenuBar>(*session).size(), 2u);
    EXPECT_EQ(log.starting(prefix(*session) + ": no menus without Accessibility").size(), 2u);
    EXPECT_EQ(log.also().at(0), prefix(*session) + ": input refused, no Accessibility");
}

TEST_F(SessionTest, MenuRequestsDuringAReadMakeOneMoreRead) {
    auto session = makeSession();
    session->start(notes.id);
    // The start has asked for the menus by itself, and that read is still open. The three requests
    // that follow begin none of their own; together they lead to a single new read once the first
    // is answered, so a change made in between is not missed.
    ASSERT_EQ(reads.size(), 1u);
    EXPECT_EQ(reads[0].first, 4242);
    session->sendMenus();
    session->sendMenus();
    session->sendMenus();
    EXPECT_EQ(reads.size(), 1u);
    MenuEntry file{"File"};
    // The separator counts as an item: File, Open, the separator, Close and Edit make the 5 in the
    // log. The read's 0.0123 s show as 12 ms.
    file.children = std::vector<MenuEntry>{{"Open"}, MenuEntry::separatorEntry(), {"Close"}};
    reads[0].second({{file, {"Edit"}}, 0.0123});
    ASSERT_EQ(reads.size(), 2u);
    reads[1].second({{file}, 0.002});
    EXPECT_EQ(reads.size(), 2u);
    const auto bars = sentOf<Signal::MenuBar>(*session);
    ASSERT_EQ(bars.size(), 2u);
    EXPECT_EQ(bars[0].menus.size(), 2u);
    // Only the session's first read is logged.
    EXPECT_EQ(log.starting(prefix(*session) + ": Notes’s menus:"),
              std::vector<std::string>{prefix(*session) + ": Notes’s menus: 2 menus, 5 items, read in 12 ms"});
}

TEST_F(SessionTest, PicksAreLoggedToldAndFollowedByARefresh) {
    auto session = makeSession();
    session->allowsControl = [] { return true; };
    session->start(notes.id);
    // The start's read is answered first. Left open, it would take in the refresh after a pick,
    // and the count of reads would not grow.
    reads[0].second({{}, 0});
    using Kind = HostMenus::Pressed::Kind;
    struct Row {
        HostMenus::Pressed result;
        std::string line;
        std::string notice;  // "" for none
    };
    // Two outcomes bring the viewer no notice: pressed, and busy, where the app merely had not
    // answered in time. The other three are told in words, without the error number, which stays
    // in the log.
    const Row rows[] = {
        {{Kind::pressed}, " pressed in 40 ms", ""},
        {{Kind::busy}, " pressed; the app hadn’t answered after 40 ms", ""},
        {{Kind::greyed}, " is greyed in the app", "“Copy” isn’t available in Notes right now."},
        {{Kind::gone}, " is no longer there", "“Copy” is no longer in the menu."},
        {{Kind::failed, -25}, " not pressed: AX error -25", "“Copy” couldn’t be chosen."},
    };
    for (const auto& row : rows) {
        sent.clear();
        log.clear();
        presses.clear();
        const auto readsBefore = reads.size();
        session->pickMenu({1, 2}, "Copy");
        ASSERT_EQ(presses.size(), 1u);
        EXPECT_EQ(presses[0].path, (std::vector<std::int64_t>{1, 2}));
        clock.advance(0.0405);
        presses[0].done(row.result);
        EXPECT_EQ(log.starting(prefix(*session) + ": menu item"),
                  std::vector<std::string>{prefix(*session) + ": menu item “Copy” [1, 2]" + row.line});
        const auto notices = sentOf<Signal::Notice>(*session);
        EXPECT_EQ(notices.size(), row.notice.empty() ? 0u : 1u) << row.line;
        if (!notices.empty()) {
            EXPECT_EQ(notices[0].text, row.notice);
        }
        // The refresh waits a moment, which gives the app time to change its menus first. It comes
        // after each of the five outcomes, also when nothing was pressed.
        EXPECT_EQ(reads.size(), readsBefore);
        clock.advance(0.3);
        ASSERT_EQ(reads.size(), readsBefore + 1) << row.line;
        reads.back().second({{}, 0});
    }
    EXPECT_EQ(focused, std::vector<std::uint32_t>(5, notes.id));
}

TEST_F(SessionTest, StopReleasesWhatTheViewerHeldAndLogsTheCounts) {
    auto session = makeSession();
    session->allowsControl = [] { return true; };
    session->start(notes.id);
    session->receive({InputEvent::Key{0x38, true}, InputEvent::Key{0x00, true}, InputEvent::Text{"hi"}});
    // The fake is told that keys 38 and 50 are down at the server, whatever gets released. In the
    // log they appear as the viewer's codes 0 and 56, and the mask 1 as 0x20000. As they are still
    // down after the release, the second line says STUCK.
    inputBackend->down = {38, 50};
    inputBackend->modifierMask = 1;
    session->stop("done");
    EXPECT_FALSE(session->input);
    const std::string tag = prefix(*session);
    const auto lines = log.also();
    EXPECT_NE(std::find(lines.begin(), lines.end(), tag + ": before release: keys [0, 56], modifiers 0x20000"), lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(), tag + ": posted 3 at the HID tap, 0 to the process, refused 0; 2 keys, 2 texts"),
              lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(), tag + ": after release: STUCK keys [0, 56], modifiers 0x20000"),
              lines.end());
}

// A viewer may leave keys and buttons down on purpose (the self-checks' held keys) or lose its
// link mid-press: whichever way the window's media end, the host's server hears every release.
TEST_F(SessionTest, EveryEndReleasesAllTheViewerHeldAtTheServer) {
    struct Case {
        const char* end;
        std::vector<InputEvent> held;
        std::vector<std::string> releases;
    };
    const std::vector<Case> cases = {
        // Shift (X 50), A (38) and Command (133), then the primary button.
        {"closed by the viewer",
         {InputEvent::Key{0x38, true}, InputEvent::Key{0x00, true}, InputEvent::Key{0x37, true},
          Mouse{Mouse::Kind::down, 0, 10, 10, 1}},
         {"key up 133", "key up 38", "key up 50", "up 1"}},
        // A key let go before the end is not released again.
        {"the viewer disconnected",
         {InputEvent::Key{0x01, true}, InputEvent::Key{0x02, true}, InputEvent::Key{0x01, false}},
         {"key up 40"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.end);
        auto session = makeSession();
        session->allowsControl = [] { return true; };
        session->start(notes.id);
        session->receive(c.held);
        inputBackend->posted.clear();
        session->stop(c.end);
        auto posted = inputBackend->posted;
        // The order of the releases is left open, so they are sorted before the comparison. The
        // expected lists must be in text order for this, where `key up 133` comes before `key up
        // 38`.
        std::sort(posted.begin(), posted.end());
        EXPECT_EQ(posted, c.releases);
    }
}

// A transport whose offer, on the session's worker, waits until the test lets it go.
struct HeldTransport : FakeTransport {
    HeldTransport() : FakeTransport(LinkBudget::unmeasured, true, 8000) {}
    std::string offer() override {
        entered = true;
        released.wait();
        return FakeTransport::offer();
    }
    std::promise<void> release;
    // `released` is made from `release`, so it must stay declared after it: members are
    // initialised in the order of their declaration.
    std::shared_future<void> released = release.get_future().share();
    std::atomic<bool> entered = false;
};

TEST_F(SessionTest, AStartOnAWorkerLeavesTheMainThreadFreeAndSendsTheOfferBeforeItsCandidates) {
    auto held = std::make_shared<HeldTransport>();
    nextTransport = held;
    auto session = makeSession();
    // Two levels are needed: an empty optional means the callback has not come yet, and a null
    // pointer inside it means the start went well.
    std::optional<std::exception_ptr> done;
    session->start(notes.id, [&](std::exception_ptr failure) { done = failure; });
    ASSERT_TRUE(runUntil([&] { return held->entered.load(); }));
    // The main thread runs while the offer is made: a candidate the transport finds now waits
    // for the offer, which the viewer needs first.
    held->onCandidate("candidate:1 1 udp 2122260223 127.0.0.1 50000 typ host", std::string("video0"), 0);
    EXPECT_TRUE(sent.empty());
    EXPECT_FALSE(done);
    held->release.set_value();
    ASSERT_TRUE(runUntil([&] { return done.has_value(); }));
    EXPECT_FALSE(*done);
    held->onCandidate("candidate:2 1 udp 2122260223 127.0.0.1 50001 typ host", std::string("video0"), 0);
    std::vector<std::string> order;
    for (const auto& [from, message] : sent) {
        if (message.is<Signal::Offer>() || message.is<Signal::Candidate>()) order.emplace_back(message.key());
    }
    // The candidate found while the offer was being made was held back, not lost: both candidates
    // are here, and the offer comes before them.
    EXPECT_EQ(order, (std::vector<std::string>{"offer", "candidate", "candidate"}));
    EXPECT_TRUE(capture().running);
    // The start's rest ran on the main thread: the statistics loop is going.
    clock.advance(1.0);
    EXPECT_EQ(log.starting(prefix(*session) + ": sent").size(), 1u);
    session->stop("closed by the viewer");
}

TEST_F(SessionTest, ASessionStoppedOrDroppedDuringItsStartEndsWhatStartedAndNeverReports) {
    for (const bool dropped : {false, true}) {
        SCOPED_TRACE(dropped ? "dropped" : "stopped");
        auto held = std::make_shared<HeldTransport>();
        nextTransport = held;
        auto session = makeSession();
        // Kept apart from the session, which is gone in the dropped case. The log tag is taken now
        // for the same reason.
        auto media = captures.back();
        const auto tag = prefix(*session);
        bool called = false;
        session->start(notes.id, [&](std::exception_ptr) { called = true; });
        ASSERT_TRUE(runUntil([&] { return held->entered.load(); }));
        if (dropped) {
            // Dropping the last pointer without a stop must have the same outcome: the transport
            // gets closed, the capture ends, and the callback is not called.
            session.reset();
        } else {
            session->stop("the viewer disconnected");
        }
        held->release.set_value();
        ASSERT_TRUE(runUntil([&] { return held->closed; }));
        runFor(std::chrono::milliseconds(20));
        EXPECT_FALSE(media->running);
        EXPECT_FALSE(called);
        EXPECT_TRUE(sent.empty());
        clock.advance(2.0);
        EXPECT_TRUE(log.starting(tag + ": sent").empty());
        EXPECT_TRUE(log.starting(tag + ": sharing").empty());
    }
}

TEST_F(SessionTest, AStartThatFailsOnItsWorkerIsReportedOnTheMainThread) {
    auto session = makeSession();
    // An exception cannot cross from the worker to the caller of `start` by itself, so it reaches
    // the callback as a pointer, which the test rethrows.
    transport().offerFailure = "WebRTC refused the offer";
    std::optional<std::exception_ptr> done;
    session->start(notes.id, [&](std::exception_ptr failure) { done = failure; });
    ASSERT_TRUE(runUntil([&] { return done.has_value(); }));
    ASSERT_TRUE(*done);
    EXPECT_THROW(std::rethrow_exception(*done), std::runtime_error);
    EXPECT_TRUE(sentOf<Signal::Offer>(*session).empty());
    EXPECT_FALSE(capture().running);
    EXPECT_TRUE(transport().closed);
}

}  // namespace
}  // namespace duvo::test
