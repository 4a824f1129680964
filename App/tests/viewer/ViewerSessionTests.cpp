#include "App/Viewer/ViewerSession.h"

#include "App/Viewer/SelfCheckHooks.h"
#include "App/Viewer/ViewerWindow.h"
#include "App/Viewer/detail/WindowSession.h"
#include "DuvoPlatform/Media/MediaTransport.h"
#include "DuvoPlatform/Support/MonotonicClock.h"
#include "DuvoPlatform/Video/FrameSink.h"
#include "TestSupport.h"
#include "ViewerFixtures.h"

#include <QImage>
#include <QSettings>
#include <QQuickWindow>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <cstdio>

#include <stdexcept>
#include <thread>

namespace duvo {
namespace {

// A sound output that records what is done to it, in one list shared with the test.
class FakeSound : public SoundOutput {
public:
    explicit FakeSound(std::vector<std::string>& steps, bool fails = false) : steps_(steps), fails_(fails) {}
    void start() override {
        if (fails_) throw std::runtime_error("the output device is gone");
        steps_.push_back("sound started");
    }
    void push(const Bytes&) override {}
    void setVolume(float volume) override { steps_.push_back("volume " + std::to_string(int(volume))); }
    void stop() override { steps_.push_back("sound stopped"); }
    std::optional<SessionStatistics::Sound> figures() const override { return told; }

    // What the player tells of its buffer.
    std::optional<SessionStatistics::Sound> told;

private:
    std::vector<std::string>& steps_;
    bool fails_;
};

const Uuid sessionID = *Uuid::parse("0A1B2C3D-0000-4000-8000-000000000001");

// One session with a viewer transport, a real sink and window, a fake sound output; what it
// sends and why it ends are recorded.
struct SessionFixture {
    test::ViewerLog log;
    std::vector<std::string> steps;
    std::vector<Signal> sent;
    std::vector<std::string> ended;
    std::shared_ptr<MediaTransport> transport;
    std::shared_ptr<ViewerSession> session;
    std::shared_ptr<FakeSound> sound;

    test::FakeClock clock;
    // What the statistics pass reads; empty figures unless a test sets it.
    std::function<MediaStatistics()> statistics;

    explicit SessionFixture(bool withSink = true, bool soundFails = false) {
        ViewerSession::Parts parts;
        parts.id = sessionID;
        parts.window = WindowInfo(3, "Notes", "com.example.notes", "Shopping", 640, 360);
        transport = MediaTransport::make(MediaTransport::Role::viewer, LinkBudget::unmeasured, false, true);
        parts.transport = transport;
        sound = std::make_shared<FakeSound>(steps, soundFails);
        parts.player = sound;
        parts.sink = withSink ? FrameSink::make(640) : nullptr;
        parts.host = "Studio";
        parts.clock = clock.clock();
        parts.statistics = [this] { return statistics ? statistics() : MediaStatistics(); };
        session = ViewerSession::make(parts);
        session->send = [this](const Signal& message) { sent.push_back(message); };
        session->onEnded = [this](const std::string& reason) {
            ended.push_back(reason);
            steps.push_back("ended: " + reason);
        };
    }
    ~SessionFixture() {
        if (session) session->stop("test over");
    }

    template <class Case>
    std::vector<Case> sentOf() const {
        std::vector<Case> found;
        for (const auto& message : sent) {
            if (auto* value = message.template as<Case>()) found.push_back(*value);
        }
        return found;
    }
};

TEST(ViewerSession, ACandidatePassesUnchanged) {
    SessionFixture fixture;
    fixture.session->start();
    struct Row {
        std::string sdp;
        std::optional<std::string> mid;
        std::int32_t line;
    };
    const Row rows[] = {{"candidate:1 1 UDP 2015363327 127.0.0.1 40000 typ host", "0", 0}, {"candidate:x", std::nullopt, 3}};
    for (const auto& row : rows) {
        fixture.sent.clear();
        fixture.transport->onCandidate(row.sdp, row.mid, row.line);
        EXPECT_EQ(fixture.sentOf<Signal::Candidate>(),
                  (std::vector<Signal::Candidate>{{sessionID, row.sdp, row.mid, row.line}}));
    }
}

TEST(ViewerSession, ARefusedOfferEndsTheSessionAndSendsNothing) {
    SessionFixture fixture;
    fixture.session->start();
    fixture.sent.clear();
    fixture.session->answer(std::string(70'000, 'v'));  // longer than any offer may be
    ASSERT_TRUE(test::runUntil([&] { return !fixture.ended.empty(); }));
    test::runFor(std::chrono::milliseconds(50));
    ASSERT_EQ(fixture.ended.size(), 1u);
    EXPECT_TRUE(fixture.ended[0].starts_with("the offer was refused: ")) << fixture.ended[0];
    // Neither an answer nor candidates: the window's own messages may go on meanwhile.
    EXPECT_TRUE(fixture.sentOf<Signal::Answer>().empty());
    EXPECT_TRUE(fixture.sentOf<Signal::Candidate>().empty());
}

TEST(ViewerSession, MediaEndsOnceAndStopRunsInOrder) {
    SessionFixture fixture;
    fixture.session->start();
    ASSERT_NE(fixture.session->viewerWindow(), nullptr);
    fixture.log.clear();
    fixture.session->endMedia("the connection ended: gone");
    fixture.session->endMedia("again");
    auto lines = fixture.log.lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "session 0a1b2c3d ended: the connection ended: gone");
    EXPECT_TRUE(lines[1].starts_with("summary {")) << lines[1];
    EXPECT_TRUE(fixture.session->mediaEnded());
    EXPECT_NE(fixture.session->viewerWindow(), nullptr);  // the window stays

    fixture.log.clear();
    fixture.steps.clear();
    fixture.session->stop("closed by the host");
    EXPECT_EQ(fixture.steps, std::vector<std::string>{"sound stopped"});
    EXPECT_EQ(fixture.log.lines(), std::vector<std::string>{"window “Notes — Shopping · Studio”: closed"});
    EXPECT_EQ(fixture.session->viewerWindow(), nullptr);
    EXPECT_TRUE(fixture.ended.empty());  // the session's own close never asks to end it
}

TEST(ViewerSession, StopEndsTheMediaBeforeTheWindow) {
    SessionFixture fixture;
    fixture.session->start();
    fixture.log.clear();
    fixture.session->stop("closed by the host");
    auto lines = fixture.log.lines();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "session 0a1b2c3d ended: closed by the host");
    EXPECT_TRUE(lines[1].starts_with("summary "));
    EXPECT_EQ(lines[2], "window “Notes — Shopping · Studio”: closed");
}

TEST(ViewerSession, HandsItsWindowOverOnlyWhenRestorable) {
    SessionFixture fixture;
    fixture.session->start();
    EXPECT_FALSE(fixture.session->handOver());
    fixture.session->endMedia("the connection ended: gone");
    fixture.session->restorable = true;
    auto pair = fixture.session->handOver();
    ASSERT_TRUE(pair);
    EXPECT_NE(pair->window, nullptr);
    EXPECT_EQ(pair->sink, fixture.session->sink());
    EXPECT_EQ(fixture.session->viewerWindow(), nullptr);
    EXPECT_FALSE(fixture.session->restorable);
    EXPECT_FALSE(fixture.session->handOver());
}

// Its transport ending by itself is the media's end, which its owner may answer by asking for
// the window again; only without that wire does the session end.
TEST(ViewerSession, ATransportEndReachesTheMediaEndNotTheSessionEnd) {
    SessionFixture fixture;
    std::vector<std::string> mediaEnds;
    fixture.session->onMediaEnded = [&](const std::string& reason) { mediaEnds.push_back(reason); };
    fixture.session->start();
    fixture.transport->onEnded("media connection failed");
    EXPECT_EQ(mediaEnds, std::vector<std::string>{"media connection failed"});
    EXPECT_TRUE(fixture.ended.empty());
    EXPECT_NE(fixture.session->viewerWindow(), nullptr);
}

// A window taken over from an earlier session still shows that session's last picture: the
// host answering again does not make it live before a picture of the new session arrives. A
// window of its own comes back live as before.
TEST(ViewerSession, AWindowTakenOverStaysLostUntilItsNewSessionShowsAPicture) {
    using State = ViewerWindow::State;
    SessionFixture earlier;
    earlier.session->start();
    earlier.session->viewerWindow()->live();
    earlier.session->viewerWindow()->lost();
    earlier.session->answersAgain();
    EXPECT_EQ(earlier.session->viewerWindow()->state(), State::live);
    earlier.session->viewerWindow()->lost();
    earlier.session->endMedia("media connection failed");
    earlier.session->restorable = true;
    auto pair = earlier.session->handOver();
    ASSERT_TRUE(pair);

    SessionFixture later;
    later.session->reuse(pair->window, pair->sink);
    later.session->start();
    later.session->answersAgain();
    EXPECT_EQ(later.session->viewerWindow()->state(), State::lost);
    EXPECT_FALSE(later.session->pictured());
}

TEST(ViewerSession, ClosingTheWindowHereEndsARunningSession) {
    SessionFixture fixture;
    fixture.session->start();
    int closedCalls = 0;
    fixture.session->onWindowClosed = [&] { closedCalls += 1; };
    fixture.session->viewerWindow()->performClose();
    EXPECT_EQ(fixture.ended, std::vector<std::string>{"closed on the viewer"});
    EXPECT_EQ(closedCalls, 1);
}

TEST(ViewerSession, WithoutASinkItEndsAtOnceWithoutAWindow) {
    SessionFixture fixture(false);
    fixture.session->start();
    EXPECT_EQ(fixture.session->viewerWindow(), nullptr);
    ASSERT_TRUE(test::runUntil([&] { return !fixture.ended.empty(); }));
    EXPECT_EQ(fixture.ended, std::vector<std::string>{ViewerSession::noSinkReason});
    EXPECT_EQ(std::count(fixture.steps.begin(), fixture.steps.end(), "sound started"), 0);
}

TEST(ViewerSession, WithoutSoundTheWindowStillOpens) {
    SessionFixture fixture(true, true);
    fixture.session->start();
    EXPECT_NE(fixture.session->viewerWindow(), nullptr);
    auto lines = fixture.log.lines();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "session 0a1b2c3d: no sound output: the output device is gone"),
              lines.end());
}

TEST(ViewerSession, MenusStatusAndMuting) {
    SessionFixture fixture;
    fixture.session->start();
    fixture.log.clear();
    fixture.sent.clear();
    fixture.session->received("Notes", {});
    EXPECT_TRUE(fixture.log.lines().empty());
    MenuEntry file;
    file.title = "File";
    MenuEntry edit;
    edit.title = "Edit";
    fixture.session->received("Notes", {file, edit});
    fixture.session->received("Notes", {file});
    EXPECT_EQ(fixture.log.lines(), std::vector<std::string>{"session 0a1b2c3d: Notes’s menus: File, Edit"});

    fixture.session->keyChanged(true);
    fixture.session->keyChanged(true);
    EXPECT_EQ(fixture.sentOf<Signal::Menus>().size(), 2u);

    EXPECT_EQ(fixture.session->statusTitle(std::nullopt, std::nullopt), "Studio");
    EXPECT_EQ(fixture.session->statusTitle(12, 3), "Studio · 12 ms");
    EXPECT_EQ(fixture.session->statusTitle(std::nullopt, 3), "Studio · round trip 3 ms");

    fixture.steps.clear();
    fixture.session->setMuted(true);
    fixture.session->setMuted(false);
    EXPECT_EQ(fixture.steps, (std::vector<std::string>{"volume 0", "volume 1"}));
}

TEST(ViewerSession, TheFirstPresentedFrameMakesTheWindowLiveAfterTheHold) {
    struct Row {
        std::optional<double> hold;
        double firstFrameAfter;
        double liveAfter;  // from the start
    };
    const Row rows[] = {{std::nullopt, 1, 1}, {3, 1, 3}, {3, 5, 5}};
    for (const auto& row : rows) {
        SCOPED_TRACE(testing::Message() << "hold " << row.hold.value_or(-1) << ", first frame " << row.firstFrameAfter);
        if (row.hold) {
            QSettings().setValue("DuvoHoldOpening", *row.hold);
        } else {
            QSettings().remove("DuvoHoldOpening");
        }
        SessionFixture fixture;
        fixture.session->start();
        fixture.clock.advance(row.firstFrameAfter);
        YuvFrame frame = YuvFrame::make(320, 240);
        fixture.session->sink()->submit(frame);
        ViewerWindow& window = *fixture.session->viewerWindow();
        bool settled = test::runUntil([&] {
            return window.state() == ViewerWindow::State::live || !fixture.clock.due.empty();
        });
        ASSERT_TRUE(settled);
        double remaining = row.liveAfter - row.firstFrameAfter;
        if (remaining > 0) {
            EXPECT_EQ(window.state(), ViewerWindow::State::opening);
            fixture.clock.advance(remaining - 0.01);
            EXPECT_EQ(window.state(), ViewerWindow::State::opening);
            fixture.clock.advance(0.01);
        }
        EXPECT_EQ(window.state(), ViewerWindow::State::live);
        // Later frames change nothing but the meter.
        fixture.sent.clear();
        fixture.session->sink()->submit(YuvFrame::make(320, 240));
        test::runFor(std::chrono::milliseconds(100));
        EXPECT_TRUE(fixture.sentOf<Signal::Menus>().empty());
    }
    QSettings().remove("DuvoHoldOpening");
}

TEST(ViewerSession, HoldKeysReadTheirList) {
    using Codes = std::optional<std::vector<std::uint16_t>>;
    const std::pair<std::vector<std::string>, Codes> rows[] = {
        {{"duvo", "--hold-keys", "12,x,,55"}, std::vector<std::uint16_t>{12, 55}},
        {{"duvo", "--hold-keys", "word"}, std::vector<std::uint16_t>{}},
        {{"duvo", "--hold-keys"}, std::nullopt},
        {{"duvo", "--hold-keys", "70000,-1,3", "--hold-keys", "4"}, std::vector<std::uint16_t>{3}},
        {{"duvo"}, std::nullopt},
    };
    for (const auto& [arguments, codes] : rows) EXPECT_EQ(SelfCheckHooks::holdKeyCodes(arguments), codes) << arguments.back();
}

TEST(ViewerSession, OnceAProcessChecksStartForTheFirstWindowOnly) {
    SelfCheckHooks hooks;
    std::vector<std::string> started;
    auto record = [&](const char* name) {
        return [&started, name](const std::shared_ptr<ViewerSession>& session, ViewerWindow&) {
            started.push_back(name + std::string(" ") + session->window().title);
        };
    };
    hooks.menuCheck = record("menus");
    hooks.inputCheck = record("input");
    hooks.inputClicks = record("clicks");
    hooks.holdKeys = [&](const std::shared_ptr<ViewerSession>&, ViewerWindow&, const std::vector<std::uint16_t>& codes) {
        started.push_back("hold " + std::to_string(codes.size()));
    };
    const std::vector<std::string> arguments{"duvo", "--menu-check", "--input-check", "--input-clicks", "--hold-keys", "1,2"};
    SessionFixture first, second;
    first.session->start();
    second.session->start();
    hooks.wentLive(arguments, first.session, *first.session->viewerWindow());
    hooks.wentLive(arguments, second.session, *second.session->viewerWindow());
    EXPECT_EQ(started, (std::vector<std::string>{"menus Shopping", "input Shopping", "hold 2", "clicks Shopping",
                                                 "input Shopping", "hold 2", "clicks Shopping"}));
    // With a resize check the clicks wait for its end.
    started.clear();
    hooks.wentLive({"duvo", "--input-clicks", "--resize-check"}, first.session, *first.session->viewerWindow());
    EXPECT_TRUE(started.empty());
}

TEST(ViewerSession, NoticesAndRevocationReachTheWindow) {
    SessionFixture fixture;
    fixture.session->start();
    fixture.log.clear();
    fixture.session->notice("Studio will restart");
    EXPECT_EQ(fixture.session->viewerWindow()->model().notice(), QString("Studio will restart"));
    fixture.session->restorable = true;
    fixture.session->revoked();
    EXPECT_FALSE(fixture.session->restorable);
    EXPECT_EQ(fixture.session->viewerWindow()->state(), ViewerWindow::State::closedOnHost);
    EXPECT_TRUE(fixture.session->viewerWindow()->model().revoked());
    auto lines = fixture.log.lines();
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[0], "session 0a1b2c3d: Studio will restart");
    EXPECT_EQ(lines[1], "session 0a1b2c3d: Studio no longer shares with this Mac; its window closes");
}

// A picture whose left half is red and right half blue, as the host captures it.
VideoFrame halves(int width, int height) {
    VideoFrame frame = VideoFrame::make(width, height);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            std::uint8_t* pixel = frame.row(y) + x * 4;
            bool left = x < width / 2;
            pixel[0] = left ? 30 : 220;
            pixel[1] = 40;
            pixel[2] = left ? 220 : 30;
            pixel[3] = 255;
        }
    }
    return frame;
}

TEST(ViewerSession, ShowsTheHostsPictureOverRealTransports) {
    SessionFixture fixture;
    auto host = MediaTransport::make(MediaTransport::Role::host, LinkBudget::unmeasured, false, true);
    std::weak_ptr<MediaTransport> toViewer = fixture.transport;
    host->onCandidate = [toViewer](const std::string& sdp, const std::optional<std::string>& mid, std::int32_t line) {
        if (auto viewer = toViewer.lock()) viewer->add(sdp, mid, line);
    };
    fixture.session->send = [&](const Signal& message) {
        fixture.sent.push_back(message);
        if (auto* candidate = message.as<Signal::Candidate>()) host->add(candidate->sdp, candidate->mid, candidate->line);
        if (auto* answer = message.as<Signal::Answer>()) host->accept(answer->sdp);
    };
    fixture.session->start();
    fixture.session->answer(host->offer());
    ASSERT_TRUE(test::runUntil([&] { return !fixture.sentOf<Signal::Answer>().empty(); }));
    // The answer goes before the candidates found while it was made.
    ASSERT_FALSE(fixture.sent.empty());
    for (const auto& message : fixture.sent) {
        if (message.is<Signal::Candidate>()) ADD_FAILURE() << "a candidate went before the answer";
        if (message.is<Signal::Answer>()) break;
    }

    ViewerWindow* window = fixture.session->viewerWindow();
    ASSERT_NE(window, nullptr);
    VideoFrame picture = halves(640, 360);
    // Pictures at a capture's pace, for as long as the window takes to go live on a busy
    // machine: a picture at every turn of the wait would keep the encoder it waits on busy.
    auto pushed = std::chrono::steady_clock::time_point{};
    bool live = test::runUntil([&] {
        if (const auto now = std::chrono::steady_clock::now(); now - pushed >= std::chrono::milliseconds(33)) {
            host->push(picture, monotonicSeconds(), false);
            pushed = now;
        }
        return window->state() == ViewerWindow::State::live;
    });
    ASSERT_TRUE(live);
    EXPECT_GE(fixture.sentOf<Signal::Menus>().size(), 1u);
    auto shown = fixture.session->sink()->latest();
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->width, 640);
    EXPECT_EQ(shown->height, 360);

    // The picture as drawn in the window: red on the left, blue on the right. A sharp refresh
    // (a key frame) goes out as the capture would send one, while the opening cover fades.
    // Slices the decoder never received (seen on a loaded machine) stay zero planes and draw
    // green: those rows are passed over.
    for (int frame = 0; frame < 30; ++frame) {
        host->push(picture, monotonicSeconds(), frame == 0);
        test::runFor(std::chrono::milliseconds(16));
    }
    QImage drawn = window->window().grabWindow().convertToFormat(QImage::Format_RGB32);
    auto missing = [](QRgb pixel) { return qGreen(pixel) > 100 && qRed(pixel) < 60 && qBlue(pixel) < 60; };
    int rowsSeen = 0;
    for (int y = 40; y < 340; y += 8) {
        QRgb left = drawn.pixel(120, y);
        QRgb right = drawn.pixel(520, y);
        if (missing(left) || missing(right)) continue;
        rowsSeen += 1;
        EXPECT_GT(qRed(left), 150) << y;
        EXPECT_LT(qBlue(left), 100) << y;
        EXPECT_GT(qBlue(right), 150) << y;
        EXPECT_LT(qRed(right), 100) << y;
    }
    EXPECT_GT(rowsSeen, 0);

    fixture.session->stop("closed by the host");
    host->close();
    auto summaryLine = fixture.log.lines();
    auto summary = std::find_if(summaryLine.begin(), summaryLine.end(), [](const std::string& line) { return line.starts_with("summary "); });
    ASSERT_NE(summary, summaryLine.end());
    auto json = nlohmann::json::parse(summary->substr(8));
    EXPECT_GE(json["frames"].get<int>(), 1);
    EXPECT_GE(json["presentedFrames"].get<int>(), 1);
    EXPECT_EQ(json["session"], sessionID.text());
}

}  // namespace
}  // namespace duvo

namespace duvo {
namespace {

// Once live, a pass a second feeds the Diagnostics model and the log from the statistics;
// the panel opens beside the window.
TEST(ViewerSession, StatisticsPassAndDiagnosticsPanel) {
    QSettings().remove("DuvoHoldOpening");
    SessionFixture fixture;
    MediaStatistics stats;
    stats.codec = "H264";
    stats.implementation = "avdec_h264";
    stats.width = 1280;
    stats.height = 720;
    stats.jitterBuffer = 21.6;
    stats.decodeTime = 2.25;
    stats.processingDelay = 8.04;
    stats.counters = {{"rtp.bytesReceived", 1e6}, {"rtp.framesDecoded", 10}};
    fixture.statistics = [&] { return stats; };
    fixture.session->start();
    fixture.session->sink()->submit(YuvFrame::make(320, 240));
    ViewerWindow& window = *fixture.session->viewerWindow();
    ASSERT_TRUE(test::runUntil([&] { return window.state() == ViewerWindow::State::live; }));
    auto& diagnostics = fixture.session->diagnostics();
    EXPECT_TRUE(diagnostics.history().samples.empty());

    fixture.log.clear();
    fixture.clock.advance(1);
    ASSERT_TRUE(test::runUntil([&] { return diagnostics.history().samples.size() == 1; }));
    EXPECT_EQ(diagnostics.history().samples[0].megabits, 0);
    EXPECT_FALSE(diagnostics.history().samples[0].decode);
    EXPECT_EQ(diagnostics.app(), "Notes \u2014 Shopping");
    EXPECT_EQ(diagnostics.host(), "Studio");
    EXPECT_EQ(diagnostics.codec(), "H264 \u00B7 avdec_h264");
    EXPECT_EQ(diagnostics.resolution(), "1280\u00D7720");
    const auto lines = fixture.log.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lines[0].starts_with("session 0a1b2c3d: decoded ")) << lines[0];
    EXPECT_TRUE(lines[0].ends_with(" fps, H264 avdec_h264 1280\u00D7720, jitter buffer 22 ms, decode 2.2 ms, processing 8.0 ms"))
        << lines[0];

    stats.counters = {{"rtp.bytesReceived", 2.5e6}, {"rtp.framesDecoded", 70}, {"rtp.totalDecodeTime", 0.3}};
    fixture.clock.advance(1);
    ASSERT_TRUE(test::runUntil([&] { return diagnostics.history().samples.size() == 2; }));
    EXPECT_DOUBLE_EQ(diagnostics.history().samples[1].megabits, 12);
    // The decode counter is new in this pass: no figure yet, never its whole total at once.
    EXPECT_FALSE(diagnostics.history().samples[1].decode);

    fixture.log.clear();
    fixture.session->showDiagnostics();
    auto* panel = fixture.session->diagnosticsPanel();
    ASSERT_NE(panel, nullptr);
    EXPECT_TRUE(panel->isVisible());
    EXPECT_EQ(panel->size(), QSize(320, 520));
    EXPECT_EQ(panel->title(), "Diagnostics");
    EXPECT_EQ(panel->position().x(), window.window().frameGeometry().right() + 1 + 12);
    EXPECT_EQ(fixture.log.lines(), std::vector<std::string>{"session 0a1b2c3d: Diagnostics shown"});
    fixture.session->showDiagnostics();
    EXPECT_EQ(fixture.session->diagnosticsPanel(), panel);

    // Once the media ends the pass stops.
    fixture.session->endMedia("test over");
    const auto before = diagnostics.history().samples.size();
    fixture.clock.advance(3);
    test::runFor(std::chrono::milliseconds(100));
    EXPECT_EQ(diagnostics.history().samples.size(), before);
}

// webrtcbin answers a statistics request when it can: while the pass's reading waits, the
// main thread goes on answering, and the figures are recorded once they come.
TEST(ViewerSession, TheStatisticsPassNeverHoldsTheMainThread) {
    QSettings().remove("DuvoHoldOpening");
    SessionFixture fixture;
    std::mutex lock;
    std::condition_variable wake;
    bool reading = false, released = false, answeredWhileReading = false;
    fixture.statistics = [&] {
        std::unique_lock guard(lock);
        reading = true;
        wake.notify_all();
        // Bounded, so the old behaviour (a reading on the main thread) fails instead of hanging.
        wake.wait_for(guard, std::chrono::seconds(3), [&] { return released; });
        reading = false;
        MediaStatistics stats;
        stats.codec = "H264";
        return stats;
    };
    fixture.session->start();
    fixture.session->sink()->submit(YuvFrame::make(320, 240));
    ViewerWindow& window = *fixture.session->viewerWindow();
    ASSERT_TRUE(test::runUntil([&] { return window.state() == ViewerWindow::State::live; }));

    fixture.clock.advance(1);
    {
        std::unique_lock guard(lock);
        wake.wait_for(guard, std::chrono::seconds(3), [&] { return reading; });
    }
    bool answered = false;
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [&] {
            answered = true;
            std::lock_guard guard(lock);
            answeredWhileReading = reading;
        },
        Qt::QueuedConnection);
    ASSERT_TRUE(test::runUntil([&] { return answered; }));
    EXPECT_TRUE(answeredWhileReading);
    EXPECT_TRUE(fixture.session->diagnostics().history().samples.empty());
    {
        std::lock_guard guard(lock);
        released = true;
    }
    wake.notify_all();
    ASSERT_TRUE(test::runUntil([&] { return fixture.session->diagnostics().history().samples.size() == 1; }));
    EXPECT_EQ(fixture.session->last.codec, "H264");
}

// The opening of a Notes window of the host "Studio", as the controller hands it to a session.
ViewerController::Opening notesOpening() {
    ViewerController::Opening opening;
    opening.id = sessionID;
    opening.window = WindowInfo(3, "Notes", "com.example.notes", "Shopping", 640, 360);
    opening.host = "Studio";
    opening.clock = std::make_shared<ClockBox>();
    return opening;
}

// A window session as the controller opens it, with its real parts.
std::shared_ptr<WindowSession> openedWindow() { return WindowSession::make(notesOpening()); }

// The host's encode and send times for a window, as its link hands them on, reach the
// statistics pass: the panel's "Other Mac" is their sum, and the newest figures count.
TEST(ViewerSession, HostFiguresReachTheDiagnostics) {
    const auto opened = openedWindow();
    LinkSession& link = *opened;
    auto& session = *opened->session();

    session.logStatistics({});
    link.setHostPart(4.5, 1.25);
    session.logStatistics({});
    link.setHostPart(3, 0.5);
    session.logStatistics({});
    const auto& samples = session.diagnostics().history().samples;
    ASSERT_EQ(samples.size(), 3u);
    EXPECT_FALSE(samples[0].host);
    EXPECT_EQ(samples[1].host, 5.75);
    EXPECT_EQ(samples[2].host, 3.5);
    opened->stop("test over");
}

// The statistics line and the panel carry the sound player's buffer once it plays; a player
// that does not play adds nothing.
TEST(ViewerSession, TheStatisticsTellThePlayersBuffer) {
    SessionFixture fixture;
    fixture.session->start();
    fixture.sound->told = SessionStatistics::Sound{.target = 0.04, .depth = 0.03, .late = 2, .missing = 480};
    fixture.log.clear();
    fixture.session->logStatistics({});
    const auto lines = fixture.log.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("; sound: buffer 30 ms (target 40), late 2, missing frames 480"), std::string::npos) << lines[0];
    const auto& samples = fixture.session->diagnostics().history().samples;
    ASSERT_EQ(samples.size(), 1u);
    EXPECT_EQ(samples[0].soundBuffer, 30);

    SessionFixture silent(true, true);
    silent.session->start();
    silent.sound->told = fixture.sound->told;
    silent.log.clear();
    silent.session->logStatistics({});
    ASSERT_EQ(silent.log.lines().size(), 1u);
    EXPECT_EQ(silent.log.lines()[0].find("; sound:"), std::string::npos) << silent.log.lines()[0];
}

// The sound server's playback streams, as `pactl` lists them.
std::string playbackStreams() {
    std::string text;
    if (FILE* listing = popen("pactl list sink-inputs 2>/dev/null", "r")) {
        char chunk[4096];
        while (std::size_t read = std::fread(chunk, 1, sizeof chunk, listing)) text.append(chunk, read);
        pclose(listing);
    }
    return text;
}

// Every window the program opens plays its sound here: it gets a player of its own, which
// starts a stream on the sound server's default output, off the main thread.
TEST(ViewerSession, AWindowPlaysItsSoundHere) {
    test::ViewerLog log;
    const auto opened = openedWindow();
    opened->start();
    bool playing = false;
    const auto until = std::chrono::steady_clock::now() + fixtures::eventLimit;
    while (!playing && std::chrono::steady_clock::now() < until) {
        playing = playbackStreams().find("\"Duvo sound\"") != std::string::npos;
        if (!playing) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_TRUE(playing) << ::testing::PrintToString(log.lines());
    opened->stop("test over");
}

// The host's answer to a resize request, as its link hands it on, reaches the window: the size
// the host window took and the largest it may have.
TEST(ViewerSession, ResizeAnswersReachTheWindow) {
    const auto opened = openedWindow();
    LinkSession& link = *opened;
    opened->start();
    ASSERT_TRUE(link.hasWindow());
    ViewerWindow& window = *opened->session()->viewerWindow();
    EXPECT_FALSE(window.lastAccepted());

    link.accepted(600, 340, 4, 1900, 1000);
    EXPECT_EQ(window.lastAccepted(), (FrameSink::Size{600, 340}));
    // The largest size is the picture's: the window is the band taller.
    EXPECT_EQ(window.window().maximumSize(), QSize(1900, 1000 + int(ViewerWindow::bandHeight)));
    opened->stop("test over");
}
}  // namespace
}  // namespace duvo
