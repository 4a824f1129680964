/*
 * Tests the flight of tiles that opens and closes a viewer window, from its timing rules up to a
 * recorded movie of it. The timing tests drive a Duvoport or a bare DuvoportRun on a fake clock,
 * with a stage that only notes what it is told. The renderer tests compare drawn pixels, and the
 * window tests show a real ViewerWindow with and without a compositor. The last group feeds
 * DuvoportCheck finished runs and reads back its log, its JSON results and its recordings. Hooks,
 * settings and the results file outlive a single test, so tests that touch them clear them.
 */
#include "App/Viewer/Flight/Duvoport.h"
#include "App/Viewer/Flight/DuvoportRenderer.h"
#include "App/Viewer/SelfChecks/DuvoportCheck.h"
#include "App/Viewer/ViewerWindow.h"

#include "TestSupport.h"
#include "ViewerFixtures.h"

#include <QProcess>
#include <QQuickWindow>
#include <QStandardPaths>
#include <QRandomGenerator>
#include <QSettings>
#include <QWindow>

#include <gst/gst.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sys/stat.h>
#include <fstream>

#include <algorithm>
#include <atomic>

namespace duvo {
namespace {

// The panel as the effect sees it, without drawing.
struct FakeStage : DuvoportStage {
    // Kept apart from the stage and shared with it, because the effect owns the stage and may free
    // it while the test still has to read what happened.
    struct Seen {
        bool shown = false;
        bool visible = true;
        double opacity = 1;
        std::vector<DuvoportDraw> drawn;
        int paced = 0;
    };
    explicit FakeStage(std::shared_ptr<Seen> seen) : seen(std::move(seen)) {}
    std::shared_ptr<Seen> seen;

    void prepare(const DuvoportRun&) override {}
    void show() override { seen->shown = true; }
    void hide() override { seen->shown = false; }
    bool visible() const override { return seen->visible; }
    QRect frame() const override { return QRect(0, 0, 1280, 800); }
    void setOpacity(double opacity) override { seen->opacity = opacity; }
    // Counts each call, but keeps a draw only when there is one, so paced can be larger than the
    // number of drawn entries.
    void next(const std::optional<DuvoportDraw>& draw) override {
        seen->paced += 1;
        if (draw) seen->drawn.push_back(*draw);
    }
    double refresh() const override { return 1.0 / 60; }
};

bool contains(const std::vector<std::string>& lines, const std::string& text) {
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& line) { return line.find(text) != std::string::npos; });
}

int count(const std::vector<std::string>& lines, const std::string& text) {
    return int(std::count_if(lines.begin(), lines.end(), [&](const std::string& line) { return line.find(text) != std::string::npos; }));
}

// One run on a fake clock over a window that is never shown.
struct Flight {
    test::FakeClock clock;
    test::ViewerLog log;
    std::shared_ptr<FakeStage::Seen> seen = std::make_shared<FakeStage::Seen>();
    bool active = true;
    bool windowVisible = true;
    std::unique_ptr<QWindow> window = std::make_unique<QWindow>();
    // A QPointer turns null when the effect is deleted, which lets the helpers and the tests
    // notice that the run has freed itself.
    QPointer<Duvoport> effect;
    int done = 0;

    explicit Flight(Duvoport::Mode mode = Duvoport::Mode::opening, QImage picture = {}) {
        window->setGeometry(300, 200, 400, 300);
        Duvoport::Parts parts;
        parts.clock = clock.clock();
        // Each stage writes to the same Seen, and the area and the refresh function it is offered
        // are ignored in favour of the fake's fixed values.
        parts.stage = [this](QRect, std::function<double()>) { return std::make_unique<FakeStage>(seen); };
        parts.active = [this] { return active; };
        parts.windowFrame = [](QWindow& w) { return w.geometry(); };
        parts.windowVisible = [this](QWindow&) { return windowVisible; };
        // With the effect's own timer off, follow() runs only when a test calls it, so each look
        // happens at a known time on the fake clock.
        parts.followTimer = false;
        effect = Duvoport::start(mode, *window, [] { return QImage(); }, std::move(picture), [this] { done += 1; },
                                 std::move(parts));
    }

    // The follow timer looks at `time` exactly.
    void at(double time) {
        clock.advance(time - clock.now);
        if (effect) effect->follow();
    }
    // The flight under way: the application active from the start, the panel still.
    void begin() {
        at(clock.now);
        at(clock.now + 0.12);
    }
    bool begun() {
        std::lock_guard guard(effect->run().lock);
        return effect->run().isBegun;
    }
    // Follows the window every 1/100 s for `seconds`, the display drawing every `frame`
    // seconds (0: never).
    void run(double seconds, double frame = 0) {
        // The small allowance absorbs the rounding of many 0.01 s steps; without it a sum that
        // ends just short of the target would cost one step too many.
        const double end = clock.now + seconds - 1e-9;
        double nextFrame = clock.now;
        while (clock.now < end && effect && !effect->finished()) {
            clock.advance(0.01);
            effect->follow();
            // follow() can finish or free the run, so both are asked again before drawing. Frames
            // fall only on the 0.01 s steps: with 1/60 s the one at 0.01 sets the next for 0.0267,
            // which is drawn at 0.03, so in practice there is a frame every 0.02 s.
            if (frame > 0 && clock.now + 1e-9 >= nextFrame && effect && !effect->finished()) {
                effect->draw(clock.now);
                nextFrame = clock.now + frame;
            }
        }
    }
};

TEST(Duvoport, BeginsOnceTheAppHasBeenActiveAndThePanelStillFor012Seconds) {
    Flight flight;
    ASSERT_TRUE(flight.effect);
    flight.at(0);
    // One millisecond short of the wait must not begin the flight; the look at exactly 0.12 must,
    // so the limit itself counts as reached.
    flight.at(0.119);
    EXPECT_FALSE(flight.begun());
    flight.at(0.12);
    EXPECT_TRUE(flight.begun());
    EXPECT_TRUE(contains(flight.log.lines(), "duvoport: flight starts 0.12 s after the window opened"));
}

TEST(Duvoport, BeginsAfter12SecondsWhenTheAppNeverBecomesActiveOrThePanelKeepsChanging) {
    struct Case {
        const char* name;
        bool active;
        bool flicker;  // the panel's visibility changes every 0.1 s
    };
    for (const Case& c : {Case{"never active", false, false}, Case{"panel keeps changing", true, true}}) {
        SCOPED_TRACE(c.name);
        Flight flight;
        flight.active = c.active;
        flight.at(0);
        // The looks are at most 0.1 s apart and the flickering panel changes at each one, so it is
        // never still for 0.12 s. The last look falls at 1.19, just inside the 1.2 s limit.
        for (double time : {0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.7, 0.8, 0.9, 1.0, 1.1, 1.19}) {
            if (c.flicker) flight.seen->visible = !flight.seen->visible;
            flight.at(time);
            EXPECT_FALSE(flight.begun()) << "at " << flight.clock.now;
        }
        // The panel last changed at 1.19, only 0.02 s ago, so stillness cannot be what begins the
        // flight here; the overall limit is.
        flight.at(1.21);
        EXPECT_TRUE(flight.begun());
        EXPECT_TRUE(contains(flight.log.lines(), "duvoport: flight starts 1.21 s after the window opened"));
    }
}

TEST(Duvoport, AStalledFlightEndsAfter15SecondsWithoutAFrameOr18WhenNoneWasDrawn) {
    struct Case {
        const char* name;
        bool drawOnce;
        double quiet;  // the longest time it keeps going without a frame
    };
    for (const Case& c : {Case{"drawn once", true, 1.5}, Case{"never drawn", false, 1.8}}) {
        SCOPED_TRACE(c.name);
        Flight flight;
        flight.begin();
        ASSERT_TRUE(flight.begun());
        // This single draw is what selects the shorter limit, since run() is called without a
        // frame interval below and draws nothing.
        if (c.drawOnce) flight.effect->draw(flight.clock.now);
        // Looks just before and just after the limit: 1.48 s and then up to 1.53 s when drawn
        // once, 1.78 s and up to 1.83 s when never drawn.
        flight.run(c.quiet - 0.02);
        EXPECT_FALSE(flight.effect->finished());
        flight.run(0.05);
        // run() stops stepping as soon as the run is finished, so the clock does not reach the
        // later moment at which the effect is freed and the pointer can still be used.
        EXPECT_TRUE(flight.effect->finished());
        EXPECT_TRUE(contains(flight.log.lines(), "duvoport open ended early: drawing stalled"));
        EXPECT_TRUE(contains(flight.log.lines(), "duvoport: drawing stalled; panel visible true"));
        EXPECT_EQ(flight.window->opacity(), 1.0);
    }
}

TEST(Duvoport, AHandOverHalfASecondOverdueCountsAsStalled) {
    test::FakeClock clock;
    DuvoportRun run(DuvoportMode::opening, QSizeF(400, 300), QSizeF(1280, 800), QPointF(1160, 30), {}, {},
                    [&] { return clock.now; });
    run.begin();
    run.firstFrame();
    // The first picture arrives at the moment the run begins, which is 0 on the run's own clock,
    // so this is when the hand-over should be complete.
    const double due = run.plan.openDone(0);
    for (double late : {0.3, 0.45, 0.55}) {
        clock.now = due + late;
        {
            std::lock_guard guard(run.lock);
            // A draw at this very moment rules out the 1.5 s limit on missing frames, so only the
            // overdue hand-over can make stalled() true. Of the three delays, 0.55 s alone is
            // beyond half a second.
            run.lastDraw = clock.now;  // frames keep coming
        }
        EXPECT_EQ(run.stalled(1.5), late > 0.5) << late;
    }
}

TEST(Duvoport, APauseInGettingTheSurfaceMovesTheClockOnInsteadOfJumping) {
    Flight flight;
    flight.begin();
    ASSERT_TRUE(flight.begun());
    double before = 0;
    {
        // The lock is held only for the read and released before frame() is called, which works on
        // the same run.
        std::lock_guard guard(flight.effect->run().lock);
        before = flight.effect->run().started;
    }
    // The first callback stands for getting the surface and takes 0.2 s of clock time. The start
    // must move by the same 0.2 s: the time since the start is then what it was before the wait,
    // and the tiles go on from where they were.
    flight.effect->run().frame([&] {
        flight.clock.now += 0.2;
        return true;
    }, {});
    std::lock_guard guard(flight.effect->run().lock);
    EXPECT_NEAR(flight.effect->run().started - before, 0.2, 1e-9);
    EXPECT_TRUE(contains(flight.log.lines(), "duvoport: the window server held frames 200 ms (paused)"));
}

TEST(Duvoport, PresentationsMoreThanOneAndAHalfRefreshesApartCountAsDropped) {
    test::FakeClock clock;
    DuvoportRun run(DuvoportMode::opening, QSizeF(400, 300), QSizeF(1280, 800), QPointF(1160, 30), {}, {},
                    [&] { return clock.now; });
    run.refresh = 1.0 / 60;
    // Waiting for the flight to begin, a late frame is no drop.
    run.presented(0.5);
    // This is 0.1 s after the one before, six refreshes, yet it adds nothing to the count because
    // the run has not begun.
    run.presented(0.6);
    clock.now = 0.9;
    run.begin();
    double at = 1;
    // The first presentation after the beginning is not measured against the one at 0.6 either,
    // though 0.4 s lie between them; otherwise the count below would be three.
    run.presented(at);
    // Gaps in refresh intervals: only those above 1.5 count.
    for (double gap : {1.0, 1.4, 1.6, 1.0, 3.0, 1.49}) {
        at += gap / 60;
        run.presented(at);
    }
    std::lock_guard guard(run.lock);
    // Of the gaps only 1.6 and 3.0 are above the limit; 1.4 and 1.49 stay below it.
    EXPECT_EQ(run.stats.dropped, 2);
    ASSERT_EQ(run.stats.drops.size(), 2u);
    // A drop is noted at the late presentation, in seconds from the run's start. The second
    // belongs to the gap of 3.0, which is the last time less the final gap of 1.49 refreshes.
    EXPECT_NEAR(run.stats.drops[1], at - 1.49 / 60 - run.started, 1e-9);
}

TEST(Duvoport, AbortingTwiceLogsOnceAndGivesTheWindowBack) {
    Flight flight;
    // Made transparent by hand, so that the opacity of 1 found afterwards must have been set by
    // the abort.
    flight.window->setOpacity(0);
    flight.effect->abort("lost");
    flight.effect->abort("closed");
    EXPECT_EQ(count(flight.log.lines(), "ended early"), 1);
    EXPECT_TRUE(contains(flight.log.lines(), "duvoport open ended early: lost"));
    EXPECT_EQ(flight.window->opacity(), 1.0);
    // The completion callback runs on an abort as well, and once only, so whoever waits for the
    // effect is released exactly one time.
    EXPECT_EQ(flight.done, 1);
}

TEST(Duvoport, AWindowThatIsGoneEndsTheRunClosesThePanelAndFreesIt) {
    // Compared with a count taken first, because running() covers the whole process and not just
    // this flight.
    const std::size_t before = Duvoport::running();
    Flight flight;
    flight.run(0.3, 1.0 / 60);
    ASSERT_TRUE(flight.seen->shown);
    EXPECT_EQ(Duvoport::running(), before + 1);
    // The window goes while the effect still refers to it; the next follow() has to notice this
    // and end the run.
    flight.window.reset();
    flight.effect->follow();
    EXPECT_TRUE(contains(flight.log.lines(), "duvoport open ended early: the window is gone"));
    EXPECT_FALSE(flight.seen->shown);
    // The effect outlives the end of its run for a short while and is freed by work due on the
    // clock. Advancing 0.25 s runs that work, after which the QPointer is null.
    flight.clock.advance(0.25);
    EXPECT_EQ(Duvoport::running(), before);
    EXPECT_FALSE(flight.effect);
}

TEST(Duvoport, AnOpeningSettlesIntoTheFirstPictureAndHandsOverToTheWindow) {
    Flight flight;
    std::optional<Duvoport::Stats> finished;
    // The hook is static and captures a local by reference, so it is taken out again before the
    // first assertion that could leave the test.
    Duvoport::onFinished = [&](const Duvoport::Stats& stats) { finished = stats; };
    flight.window->setOpacity(0);
    // The first 0.3 s carry the run past its 0.12 s wait, so the first picture arrives with the
    // flight already under way.
    flight.run(0.3, 1.0 / 60);
    flight.effect->firstFrame();
    flight.run(2, 1.0 / 60);
    Duvoport::onFinished = nullptr;
    ASSERT_TRUE(finished);
    EXPECT_EQ(flight.window->opacity(), 1.0);
    EXPECT_EQ(flight.seen->opacity, 0.0);
    ASSERT_TRUE(finished->frameToLive);
    EXPECT_GT(finished->frames, 30);
    EXPECT_EQ(finished->dropped, 0);
    EXPECT_FALSE(contains(flight.log.lines(), "ended early"));
    // Drawn frames carry the first picture's time on the run's clock, and the window's place.
    ASSERT_FALSE(flight.seen->drawn.empty());
    EXPECT_TRUE(flight.seen->drawn.back().frameAt);
    // The target equals the window's own geometry because the fake panel's frame starts at 0, 0.
    EXPECT_EQ(flight.seen->drawn.back().target, QRectF(300, 200, 400, 300));
}

TEST(Duvoport, AClosingFliesAtOnceAndThenClosesTheWindow) {
    QImage picture(400, 300, QImage::Format_RGB32);
    picture.fill(Qt::red);
    Flight flight(Duvoport::Mode::closing, picture);
    // A closing has begun by the time it is constructed: no look has been made yet, so it waits
    // neither for an active application nor for a still panel.
    EXPECT_TRUE(flight.begun());
    flight.run(1, 1.0 / 60);
    EXPECT_EQ(flight.done, 1);
    EXPECT_TRUE(contains(flight.log.lines(), "duvoport close: "));
}

TEST(Duvoport, TilesLeaveFromBelowTheTrayIconElseNearTheTopRightCorner) {
    const QRect screen(0, 0, 1280, 800);
    Duvoport::iconGeometry = nullptr;
    // Without an icon the point lies 120 to the left of the screen's right edge and 30 below its
    // top: 1280 - 120 = 1160 here, and 1280 + 1920 - 120 = 3080 on the second screen.
    EXPECT_EQ(Duvoport::source(screen), QPointF(1160, 30));
    EXPECT_EQ(Duvoport::source(QRect(1280, 0, 1920, 1080)), QPointF(3080, 30));
    Duvoport::iconGeometry = [] { return QRect(1000, 0, 24, 24); };
    // Below the icon means its horizontal centre, 1000 + 12, and 4 under its bottom edge, 24 + 4.
    EXPECT_EQ(Duvoport::source(screen), QPointF(1012, 28));
    // An icon on another screen does not count.
    EXPECT_EQ(Duvoport::source(QRect(1280, 0, 1920, 1080)), QPointF(3080, 30));
    Duvoport::iconGeometry = nullptr;
}

TEST(Duvoport, ThePanelCoversWhereTheTilesFlyAndNoMoreThanTheWindowsSurroundings) {
    const QRect window(300, 200, 400, 300);
    // On a laptop's screen the flight from the icon's corner is inside the area.
    const QRect small(0, 0, 1280, 800);
    const QRect area = Duvoport::flightArea(small, QPointF(1160, 30), window);
    EXPECT_TRUE(area.contains(QPoint(1160, 30)));
    EXPECT_TRUE(area.contains(window));
    EXPECT_TRUE(small.contains(area));
    // On a vast one it keeps near the window.
    const QRect vast(0, 0, 8192, 4096);
    // The area reaches 240 beyond the window on each side and is then cut to the screen. Left is
    // 300 - 240 = 60 and the width 400 + 480 = 880; the top would be -40 and becomes 0, and the
    // bottom is 500 + 240 = 740.
    EXPECT_EQ(Duvoport::flightArea(vast, QPointF(8072, 30), window), QRect(60, 0, 880, 740));
}

TEST(Duvoport, ThePreferenceOrReducedMotionTurnsTheEffectOff) {
    QSettings().setValue("DuvoDuvoport", false);
    EXPECT_FALSE(Duvoport::enabled());
    // The setting is stored outside the test, so it is removed again; left behind, it would turn
    // the effect off for later tests.
    QSettings().remove("DuvoDuvoport");
}

// A picture whose every pixel differs from its neighbours: any misplaced tile shows.
QImage noise(int width, int height) {
    QImage picture(width, height, QImage::Format_RGB32);
    // A fixed seed gives the same pixels on every run, so a difference can be reproduced.
    QRandomGenerator random(7);
    for (int y = 0; y < height; ++y) {
        auto* row = reinterpret_cast<quint32*>(picture.scanLine(y));
        for (int x = 0; x < width; ++x) row[x] = 0xff000000u | (random.generate() & 0xffffffu);
    }
    return picture;
}

TEST(DuvoportRenderer, TheSettledFlightIsThePictureInTheWindowsShape) {
    DuvoportRenderer::prepare();
    auto renderer = DuvoportRenderer::wait(30);
    ASSERT_TRUE(renderer) << "no OpenGL 3.3 on this display";
    struct Case {
        double width, height, scale;
    };
    for (const Case& c : {Case{240, 180, 1}, Case{250, 131, 1}, Case{130, 97, 2}}) {
        SCOPED_TRACE(testing::Message() << c.width << "×" << c.height << " at " << c.scale);
        const int W = int(c.width * c.scale), H = int(c.height * c.scale);
        const QImage picture = noise(W, H);
        const auto [compared, different] =
            renderer->finalDifference(picture, QSizeF(c.width, c.height), DuvoportPlan(c.width, c.height, 12));
        // A square of 18 points is left out at each corner, where the window's rounded shape cuts
        // the picture. At 240 × 180 that leaves 43200 - 4 · 18 · 18 = 41904 pixels; at scale 2 the
        // square is 36 pixels wide, and 260 × 194 leaves 45256.
        const int m = int(18 * c.scale);
        EXPECT_EQ(compared, W * H - 4 * m * m);
        EXPECT_EQ(different, 0);
    }
}

TEST(DuvoportRenderer, FramesBeforeTheFirstPictureShowOnlyCyanGhosts) {
    DuvoportRenderer::prepare();
    auto renderer = DuvoportRenderer::wait(30);
    ASSERT_TRUE(renderer);
    const QSizeF size(240, 180);
    const DuvoportPlan plan(240, 180, 12);
    QImage picture(240, 180, QImage::Format_RGB32);
    picture.fill(QColor(255, 0, 0));
    DuvoportDraw frame;
    frame.t = 1000;  // landed long ago, but no picture yet
    frame.target = QRectF(QPointF(0, 0), size);
    // The red picture is handed over although the frame has no frameAt, so a middle pixel without
    // much red shows that the time, and not the picture's presence, decides what is drawn.
    const QImage drawn = renderer->render(frame, size, QPointF(0, 180), size, plan, picture, 1);
    ASSERT_FALSE(drawn.isNull());
    const QColor middle = drawn.pixelColor(120, 90);
    EXPECT_LT(middle.red(), 100);
    EXPECT_GT(middle.blue(), 100);
    // With the picture known at 0 it has settled into red.
    frame.frameAt = 0;
    const QColor settled = renderer->render(frame, size, QPointF(0, 180), size, plan, picture, 1).pixelColor(120, 90);
    EXPECT_EQ(settled, QColor(255, 0, 0));
}

// A compositing manager on the test's display for as long as the test runs.
class Compositor {
public:
    bool start() {
        const QString program = QStandardPaths::findExecutable(QStringLiteral("xcompmgr"));
        if (program.isEmpty()) return false;
        process_.start(program, {});
        if (!process_.waitForStarted()) return false;
        // It takes the compositing selection once it has set itself up, which on a busy
        // machine can take longer than the viewer's once-per-process look for it would wait.
        return test::runUntil([&] { return Duvoport::compositorRunning(); }, std::chrono::seconds(20)) &&
               process_.state() == QProcess::Running;
    }
    ~Compositor() {
        process_.kill();
        // Waits for the process to be gone, so that the compositor does not linger on the display
        // after the test.
        process_.waitForFinished();
    }

private:
    QProcess process_;
};

// One viewer window whose sink has shown a grey picture.
struct ShownWindow {
    // The sink and the counter are declared before the window because its initialiser uses both,
    // and members are built in the order of declaration.
    std::shared_ptr<FrameSink> sink = FrameSink::make(400);
    int closes = 0;
    ViewerWindow window{WindowInfo(7, "Notes", "com.example.notes", "Shopping", 400, 300), "Studio",
                        MacAccent::palette[3], sink, [this] { closes += 1; }, ViewerClock::system()};

    bool picture() {
        YuvFrame frame = YuvFrame::make(400, 300);
        for (int plane = 0; plane < 3; ++plane) {
            const int rows = plane == 0 ? frame.height : frame.chromaHeight();
            // A luma of 120 with both chroma planes at their neutral 128 gives grey. Whole strides
            // are filled, so any padding at the row ends is set as well.
            std::fill_n(frame.planes[plane], std::size_t(frame.strides[plane]) * rows, std::uint8_t(plane == 0 ? 120 : 128));
        }
        sink->submit(frame);
        return test::runUntil([&] { return sink->latest().has_value(); });
    }
};

TEST(Duvoport, AViewerWindowOpensAndClosesWithTheFlightUnderACompositor) {
    Compositor compositor;
    if (!compositor.start()) GTEST_SKIP() << "no xcompmgr to composite the display";
    test::ViewerLog log;
    DuvoportRenderer::prepare();
    // Waiting here tells a display that cannot draw the flight apart from an effect that stays off
    // for some other reason.
    ASSERT_TRUE(DuvoportRenderer::wait(30)) << "no OpenGL 3.3 on this display";
    ASSERT_TRUE(Duvoport::enabled());
    ShownWindow shown;
    shown.window.show();
    ASSERT_TRUE(shown.window.duvoport());
    // The real window is transparent while the tiles fly in its place; the hand-over at the end of
    // the flight brings it back to 1.
    EXPECT_EQ(shown.window.window().opacity(), 0.0);
    ASSERT_TRUE(shown.picture());
    shown.window.live();
    ASSERT_TRUE(test::runUntil([&] { return contains(log.lines(), "duvoport open: "); }));
    EXPECT_FALSE(contains(log.lines(), "ended early")) << log.last();
    EXPECT_TRUE(contains(log.lines(), "live ")) << "the hand-over measures from the first picture";
    EXPECT_EQ(shown.window.window().opacity(), 1.0);

    // Closing: the picture flies back, then the window really closes.
    shown.window.performClose();
    // The close callback must not have run yet: it waits for the closing flight, which needs the
    // event loop.
    EXPECT_EQ(shown.closes, 0);
    ASSERT_TRUE(test::runUntil([&] { return shown.closes == 1; }));
    EXPECT_TRUE(contains(log.lines(), "duvoport close: "));
    EXPECT_FALSE(shown.window.window().isVisible());
}

TEST(Duvoport, WithoutACompositorWindowsOpenPlainly) {
    test::ViewerLog log;
    DuvoportRenderer::prepare();
    // The renderer is ready in this test too, so the missing compositor is the one thing that
    // keeps the flight from happening.
    ASSERT_TRUE(DuvoportRenderer::wait(30));
    ShownWindow shown;
    shown.window.show();
    EXPECT_FALSE(shown.window.duvoport());
    EXPECT_EQ(shown.window.window().opacity(), 1.0);
    EXPECT_TRUE(contains(log.lines(), "duvoport effect off: no compositor"));
    ASSERT_TRUE(shown.picture());
    shown.window.live();
    shown.window.performClose();
    // With no flight to wait for, the callback has already run when performClose() returns.
    EXPECT_EQ(shown.closes, 1);
}

TEST(DuvoportCheck, TheFirstRunIsTheOpeningEveryLaterOneTheClosingWhichWritesTheResults) {
    const auto folder = test::home() / "Library/Logs/Duvo";
    std::filesystem::create_directories(folder);
    // A file left by an earlier run would satisfy the existence checks below, so it goes first.
    std::filesystem::remove(folder / DuvoportCheck::resultsFile);
    test::FakeClock time;
    test::ViewerLog log;
    DuvoportCheck check({[&] { return time.now; }, [&] { return 1.7e9 + time.now; },
                         [&](double seconds, std::function<void()> work) {
                             // Delayed work is queued on the fake clock and runs when advance()
                             // passes its time, so the check's delays take no real time.
                             time.due.emplace(time.now + seconds, std::move(work));
                         }});
    Duvoport::Stats opening;
    opening.frames = 60;
    opening.dropped = 2;
    opening.drops = {0.25, 0.5};
    opening.frameToLive = 0.31;
    check.finalPicture(1000, 3);
    check.finished(opening);
    Duvoport::Stats closing;
    closing.frames = 30;
    check.finished(closing);
    // The results are written about 2 s after the closing is reported: 1.9 s is too early, and the
    // further 0.2 s passes the moment.
    time.advance(1.9);
    EXPECT_FALSE(std::filesystem::exists(folder / DuvoportCheck::resultsFile));
    time.advance(0.2);
    std::ifstream file(folder / DuvoportCheck::resultsFile);
    ASSERT_TRUE(file) << "no results file";
    const auto results = nlohmann::json::parse(file);
    EXPECT_EQ(results["open"]["frames"], 60);
    EXPECT_EQ(results["open"]["drops"], nlohmann::json({0.25, 0.5}));
    EXPECT_EQ(results["open"]["frameToLive"], 0.31);
    EXPECT_EQ(results["close"]["frames"], 30);
    // The closing has no frameToLive set, and a missing value is written as -1.
    EXPECT_EQ(results["close"]["frameToLive"], -1.0);
    EXPECT_EQ(results["final"], nlohmann::json({{"compared", 1000}, {"different", 3}}));
    EXPECT_TRUE(contains(log.lines(), "duvoport check: done"));
    // A later run rewrites the closing.
    closing.frames = 31;
    check.finished(closing);
    time.advance(2.1);
    std::ifstream again(folder / DuvoportCheck::resultsFile);
    EXPECT_EQ(nlohmann::json::parse(again)["close"]["frames"], 31);
}

// The check's clock, moved by the test.
CheckClock checkClock(test::FakeClock& time) {
    // The functions refer to the caller's clock, which therefore has to outlive any check that
    // uses them.
    return {[&] { return time.now; }, [&] { return 1.7e9 + time.now; },
            [&](double seconds, std::function<void()> work) { time.due.emplace(time.now + seconds, std::move(work)); }};
}

nlohmann::json checkResults() {
    std::ifstream file(test::home() / "Library/Logs/Duvo" / DuvoportCheck::resultsFile);
    // A missing file gives a null value instead of a parse error, so a test fails on the missing
    // key and can print what it got.
    return file ? nlohmann::json::parse(file) : nlohmann::json();
}

// The check's hooks, taken out again when the test ends.
struct CheckRunning {
    explicit CheckRunning(CheckClock clock) { DuvoportCheck::begin(std::move(clock)); }
    ~CheckRunning() { DuvoportCheck::end(); }
};

TEST(DuvoportCheck, AWindowThatClosesWithoutItsFlightsEndsTheCheckWithAnError) {
    // The effect off, as with no compositor when the viewer started: the window opens and
    // closes plainly and no run reports.
    const auto folder = test::home() / "Library/Logs/Duvo";
    std::filesystem::create_directories(folder);
    std::filesystem::remove(folder / DuvoportCheck::resultsFile);
    QSettings().setValue("DuvoDuvoport", false);
    test::FakeClock time;
    test::ViewerLog log;
    ShownWindow shown;
    {
        // The scope takes the hooks out before the results are read, also when an assertion leaves
        // the test early.
        CheckRunning running(checkClock(time));
        shown.window.show();
        EXPECT_FALSE(shown.window.duvoport());
        ASSERT_TRUE(shown.picture());
        shown.window.live();
        DuvoportCheck::live(shown.window);
        // The check closes the window by itself about 3 s after it went live, which is why the
        // test never calls performClose().
        time.advance(3.1);
        EXPECT_EQ(shown.closes, 1);
        // Brings the clock to 0.1 s before the bound, counted from going live: 3.1 + bound - 3.2.
        // The next 0.2 s crosses it and the error is written.
        time.advance(DuvoportCheck::bound - 3.2);
        EXPECT_FALSE(std::filesystem::exists(folder / DuvoportCheck::resultsFile));
        time.advance(0.2);
    }
    QSettings().remove("DuvoDuvoport");
    const auto results = checkResults();
    ASSERT_TRUE(results.contains("error")) << results.dump();
    EXPECT_EQ(results["error"], "no closing flight ended within 30 s of the window going live (the flight effect is off)");
    EXPECT_EQ(results["recording"], "none");
    EXPECT_TRUE(contains(log.lines(), "duvoport check: no closing flight ended")) << log.last();
}

// The element of the recording that is not installed, if any.
std::optional<std::string> missingRecorder() {
    if (!gst_is_initialized()) gst_init(nullptr, nullptr);
    for (const char* element : {"ximagesrc", "x265enc", "qtmux"}) {
        // A found factory comes with a reference of its own, which is released at once because
        // only its presence matters.
        GstElementFactory* factory = gst_element_factory_find(element);
        if (!factory) return element;
        gst_object_unref(factory);
    }
    return std::nullopt;
}

// A plain green window on the screen, to record.
bool showRecordable(QQuickWindow& window) {
    window.setColor(QColor(0, 160, 90));
    window.setGeometry(100, 100, 320, 240);
    window.show();
    return test::runUntil([&] { return window.isExposed(); });
}

// A check that records a plain window on the screen, its results file not yet written.
class DuvoportCheckRecording : public ::testing::Test {
protected:
    void SetUp() override {
        if (auto missing = missingRecorder()) GTEST_SKIP() << *missing << " is not installed";
        std::filesystem::create_directories(folder);
        std::filesystem::remove(folder / DuvoportCheck::resultsFile);
        ASSERT_TRUE(showRecordable(window));
    }
    bool resultsWritten() const { return std::filesystem::exists(folder / DuvoportCheck::resultsFile); }

    const std::filesystem::path folder = test::home() / "Library/Logs/Duvo";
    QQuickWindow window;
    // The clock and the log stand before the check and so are destroyed after it; the check keeps
    // functions that refer to this clock.
    test::FakeClock time;
    test::ViewerLog log;
    DuvoportCheck check{checkClock(time)};
};

TEST_F(DuvoportCheckRecording, TheResultsWaitForTheRecordingToEndAndSayHowItEnded) {
    ASSERT_EQ(check.record(window.winId(), 0, 0, 200, 150), std::nullopt);
    // Real time, unlike the fake clock: the recording pipeline needs it to take in some frames
    // before it is stopped.
    test::runFor(std::chrono::milliseconds(500));
    check.finished(Duvoport::Stats{});
    check.finished(Duvoport::Stats{});
    time.advance(2.1);
    // The recording's end is told on the event loop, which has not run since its stop began:
    // a reader of the results then would find a movie without its index.
    EXPECT_FALSE(resultsWritten());
    ASSERT_TRUE(test::runUntil([&] { return resultsWritten(); }, std::chrono::seconds(10)));
    EXPECT_TRUE(contains(log.lines(), "duvoport check: recording saved")) << log.last();
    EXPECT_EQ(checkResults()["recording"], "saved");
}

// The closing flight is recorded as the opening is, into a movie of its own, and the results
// wait for both recordings and say how each ended.
TEST_F(DuvoportCheckRecording, TheClosingFlightIsRecordedIntoAMovieOfItsOwn) {
    std::filesystem::remove(folder / DuvoportCheck::closingMovieFile);
    ASSERT_EQ(check.record(window.winId(), 0, 0, 200, 150), std::nullopt);
    std::atomic<bool> stopped = false;
    // The first recording must have ended before the closing one is started, so the test waits for
    // this callback.
    check.stopRecording([&] { stopped = true; });
    ASSERT_TRUE(test::runUntil([&] { return stopped.load(); }));
    ASSERT_EQ(check.record(window.winId(), 0, 0, 200, 150, DuvoportMode::closing), std::nullopt);
    check.finished(Duvoport::Stats{});
    check.finished(Duvoport::Stats{});
    time.advance(2.1);
    ASSERT_TRUE(test::runUntil([&] { return resultsWritten(); }));
    const auto results = checkResults();
    EXPECT_EQ(results["recording"], "saved") << results.dump();
    EXPECT_EQ(results["closingRecording"], "saved") << results.dump();
    EXPECT_TRUE(std::filesystem::exists(folder / DuvoportCheck::closingMovieFile));
}

TEST(DuvoportCheck, RecordsItsOwnWindowIntoAPrivatePlayableMovie) {
    if (auto missing = missingRecorder()) GTEST_SKIP() << *missing << " is not installed";
    const auto folder = test::home() / "Library/Logs/Duvo";
    std::filesystem::create_directories(folder);
    const auto movie = folder / DuvoportCheck::movieFile;
    // An older movie, readable by all, is replaced.
    std::ofstream(movie) << "old";
    std::filesystem::permissions(movie, std::filesystem::perms::all);
    QQuickWindow window;
    ASSERT_TRUE(showRecordable(window));
    test::ViewerLog log;
    DuvoportCheck check(CheckClock::system());
    // Both sides are odd, while video with halved chroma needs even ones; the test asks that the
    // movie plays, not what size it has.
    ASSERT_EQ(check.record(window.winId(), 10, 10, 201, 151), std::nullopt);
    test::runFor(std::chrono::milliseconds(1200));
    std::atomic<bool> stopped = false;
    check.stopRecording([&] { stopped = true; });
    ASSERT_TRUE(test::runUntil([&] { return stopped.load(); }));
    EXPECT_TRUE(contains(log.lines(), "duvoport check: recording saved")) << log.last();
    struct stat status {};
    ASSERT_EQ(::stat(movie.c_str(), &status), 0);
    // The mask drops the file type bits from st_mode and leaves the permissions: read and write
    // for the owner, nothing for others.
    EXPECT_EQ(status.st_mode & 0777, 0600u);
    // It plays: the demuxer finds HEVC in it and reaches its end without an error.
    GError* error = nullptr;
    const std::string line = "filesrc location=\"" + movie.string() + "\" ! qtdemux ! h265parse ! avdec_h265 ! fakesink";
    GstElement* player = gst_parse_launch(line.c_str(), &error);
    ASSERT_TRUE(player) << (error ? error->message : "");
    gst_element_set_state(player, GST_STATE_PLAYING);
    GstBus* bus = gst_element_get_bus(player);
    // Waits for whichever comes first, the end or an error, and returns null after 10 s without
    // either. A movie whose index was never written would end in an error here.
    GstMessage* message = gst_bus_timed_pop_filtered(bus, 10 * GST_SECOND, GstMessageType(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
    ASSERT_TRUE(message);
    EXPECT_EQ(GST_MESSAGE_TYPE(message), GST_MESSAGE_EOS);
    gst_message_unref(message);
    gst_object_unref(bus);
    // GStreamer requires an element to be back in the NULL state before its last reference is
    // dropped.
    gst_element_set_state(player, GST_STATE_NULL);
    gst_object_unref(player);
}

}  // namespace
}  // namespace duvo
