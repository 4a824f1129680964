// Staging, returns, repair and growth of stage displays with the desktop and the clock held
// by the test: windows, focus and displays are a small model that records what was asked.
#include "App/Stage/HostStageWatch.h"
#include "App/Stage/HostStaging.h"
#include "DuvoKit/Windows/StagePlan.h"
#include "DuvoPlatform/VirtualDisplay/StageDisplay.h"
#include "HostFixture.h"

namespace duvo::test {
namespace {

using namespace std::chrono_literals;

// Stands in for a stage display. Arrangement is answered inside the call unless a test holds it,
// so log lines that time the display's coming up or growing read 0.00 s. After remove() the
// display has no bounds and refuses to resize, while frame() still gives its last frame for the
// test to check.
class FakeDisplay : public HostStaging::Display {
public:
    FakeDisplay(std::uint32_t id, Rect frame) : id_(id), frame_(frame) {}

    std::uint32_t id() const override { return id_; }
    double scale() const override { return 1; }
    void frameWhenArranged(double, std::function<void(std::optional<Rect>)> done) override {
        // With holdArrangement set, the callback is kept and the staging stays suspended with the
        // turn in its hands until the test calls held itself. This is how the tests make staging
        // busy for as long as they need.
        if (holdArrangement) {
            held = std::move(done);
            return;
        }
        done(comesUp ? std::optional<Rect>(frame_) : std::nullopt);
    }
    std::optional<Rect> bounds() const override {
        if (removed) return std::nullopt;
        return frame_;
    }
    bool resize(Size points) override {
        // A refused resize changes neither the frame nor the record, so resizes counts just the
        // growths that took effect.
        if (removed || refuseResize) return false;
        frame_.size = {StageDisplay::rounded(points.width), StageDisplay::rounded(points.height)};
        // The record keeps the size as asked for, while frame_ takes the rounded one.
        resizes.push_back(points);
        return true;
    }
    void remove() override { removed = true; }

    Rect frame() const { return frame_; }
    void setFrame(Rect frame) { frame_ = frame; }

    bool comesUp = true;
    bool holdArrangement = false;
    bool refuseResize = false;
    bool removed = false;
    std::function<void(std::optional<Rect>)> held;
    std::vector<Size> resizes;

private:
    std::uint32_t id_;
    Rect frame_;
};

// One window of the model. frame is what the server reports; the window list gives the same
// origin, but takes listedSize when it is set. Setting that apart from frame.size is how a test
// makes a window look reduced, or keeps it from counting as arrived.
struct FakeWindow {
    std::int32_t pid = 0;
    Rect frame;
    // The window list's size when it differs from the server's (a reduced window).
    std::optional<Size> listedSize;
    // Read by windowsNow alone: a window that is not ordinary is missing from that snapshot, so
    // staging has no earlier place to put it back to.
    bool ordinary = true;
};

// The desktop: windows by id, the front, and the displays staging made.
class FakeDesktop {
public:
    std::map<std::uint32_t, FakeWindow> windows;
    // The apps that are running. A pid that is not here, such as 99, counts as one that has quit
    // and has no name.
    std::map<std::int32_t, std::string> apps{{10, "Editor"}, {20, "Mail"}, {30, "Notes"}};
    std::optional<FrontWindow> frontNow;
    std::vector<std::shared_ptr<FakeDisplay>> displays;
    // Holds the moves that succeeded, whereas focusCalls also counts the refused ones.
    std::vector<std::pair<std::uint32_t, Point>> moves;
    std::vector<FrontWindow> focusCalls;
    int bringCalls = 0;
    bool focusRefused = false;
    bool displayFails = false;
    // Where a new stage display comes up: right of a 1920-wide monitor.
    double nextDisplayX = 1920;
    // Runs inside a successful move, after the window has its new origin, so a test can note the
    // time or change the window before staging looks at it again.
    std::function<void(std::uint32_t, Point)> afterMove;

    // Builds the callbacks that staging drives. They capture this object by pointer, so it must
    // stay where it is and outlive the staging made from them; what a test changes in it later
    // takes effect at the next call.
    HostStaging::Desktop desktop() {
        HostStaging::Desktop made;
        made.makeDisplay = [this](const std::string& name, Size points, const std::string& owner) {
            // Noted before the failure below, so names counts the attempts and displays counts the
            // displays that were really made. An empty names proves that staging gave up before
            // asking for a display.
            names.push_back(name + " / " + owner);
            if (displayFails) throw std::runtime_error("The X server has no room for the virtual display.");
            auto display = std::make_shared<FakeDisplay>(
                700 + std::uint32_t(displays.size()),
                Rect{{nextDisplayX, 0}, {StageDisplay::rounded(points.width), StageDisplay::rounded(points.height)}});
            // Displays start at x 1920, 5920, 9920 and so on. The 4000 point step leaves room for
            // a display to grow without running into the next one; the widest growth that succeeds
            // here is 2720.
            nextDisplayX += 4000;
            // Runs before the display is in the list and before staging gets it, so a prepare
            // function must use its argument and not displays.back(). Windows it moves have moved
            // by the time makeDisplay returns.
            if (prepare) prepare(*display);
            displays.push_back(display);
            return std::shared_ptr<HostStaging::Display>(display);
        };
        made.front = [this] { return frontNow; };
        made.focus = [this](std::int32_t pid, std::uint32_t window) {
            focusCalls.push_back({pid, window});
            // A refusal is recorded but leaves the front as it was, so a test can tell a front
            // that was asked for from one that was obtained.
            if (focusRefused) return false;
            frontNow = FrontWindow{pid, window};
            return true;
        };
        made.move = [this](std::uint32_t window, std::int32_t pid, Point to) {
            auto found = windows.find(window);
            // Both the id and the process must match. A move aimed at a window of another process
            // fails without being recorded.
            if (found == windows.end() || found->second.pid != pid) return false;
            moves.push_back({window, to});
            found->second.frame.origin = to;
            if (afterMove) afterMove(window, to);
            return true;
        };
        // Counts the call and leaves the front alone, unlike focus. Comparing bringCalls with
        // focusCalls shows which way of activating was taken.
        made.bringOnStage = [this](std::int32_t, const std::string&) {
            ++bringCalls;
            return true;
        };
        made.ownFrame = [this](std::uint32_t window) -> std::optional<Rect> {
            auto found = windows.find(window);
            if (found == windows.end()) return std::nullopt;
            return found->second.frame;
        };
        made.listedFrame = [this](std::uint32_t window) -> std::optional<Rect> {
            auto found = windows.find(window);
            if (found == windows.end()) return std::nullopt;
            Rect listed = found->second.frame;
            if (found->second.listedSize) listed.size = *found->second.listedSize;
            return listed;
        };
        made.listed = [this](std::uint32_t window) -> std::optional<HostStaging::Window> {
            auto found = windows.find(window);
            if (found == windows.end()) return std::nullopt;
            Rect listed = found->second.frame;
            if (found->second.listedSize) listed.size = *found->second.listedSize;
            return HostStaging::Window{window, found->second.pid, apps[found->second.pid], "", "", listed};
        };
        made.windowsNow = [this] {
            std::map<std::uint32_t, std::pair<std::int32_t, Point>> now;
            for (const auto& [id, window] : windows) {
                // Process and origin are enough for staging to notice a window that changed place
                // while a display came up, and to send it back.
                if (window.ordinary) now[id] = {window.pid, window.frame.origin};
            }
            return now;
        };
        made.appName = [this](std::int32_t pid) -> std::optional<std::string> {
            auto found = apps.find(pid);
            if (found == apps.end()) return std::nullopt;
            return found->second;
        };
        made.stick = [this](std::uint32_t window, bool sticky) {
            // Recorded even for an unknown window. The last entry tells whether the window was
            // left sticky: true once staged, false once it has been taken back.
            sticks.push_back({window, sticky});
            return windows.count(window) != 0;
        };
        return made;
    }

    std::vector<std::string> names;
    std::vector<std::pair<std::uint32_t, bool>> sticks;
    std::function<void(FakeDisplay&)> prepare;
};

// Log lines name a session by its first eight digits in lower case, here 4f1c2a3b and 9abcdef0.
// The two differ there, so a line shows which session it was written for.
const Uuid session = *Uuid::parse("4F1C2A3B-0000-4000-8000-000000000001");
const Uuid other = *Uuid::parse("9ABCDEF0-0000-4000-8000-000000000002");

// Drives HostStaging against the fake desktop on a clock that moves when a test advances it.
// Staging, returns and later checks are suspended between advances, so a test can change the
// desktop at an exact moment and compare logged durations as text.
class StagingTest : public ::testing::Test {
protected:
    void SetUp() override {
        application();
        // QSettings outlives a test, so the keys are removed before it, in case an earlier run
        // left them, and again in TearDown. The tests set them after staging is made, which works
        // because staging reads them when it needs them.
        for (const char* key : {"DuvoStageActivate", "DuvoStageSettle", "DuvoStageReturn"}) QSettings().remove(key);
        staging = HostStaging::make(desktop.desktop(), clock.clock(),
                                    [this](const std::string& message) { lines.push_back(message); });
    }
    void TearDown() override {
        // Every staging, return and check still waiting runs to its end.
        clock.advance(60);
        for (const char* key : {"DuvoStageActivate", "DuvoStageSettle", "DuvoStageReturn"}) QSettings().remove(key);
    }

    // Replaces any window with the same id, which also clears its listedSize and makes it ordinary
    // again. A test that wants a reduced window must therefore set listedSize after this call. The
    // returned description is a copy and does not follow later moves.
    HostStaging::Window add(std::uint32_t id, std::int32_t pid, Rect frame) {
        desktop.windows[id] = FakeWindow{pid, frame};
        return HostStaging::Window{id, pid, desktop.apps[pid], "org.example." + desktop.apps[pid], "Doc", frame};
    }

    // Starts a staging; its result lands in the returned holder once it ends.
    std::shared_ptr<std::optional<std::optional<HostStaging::Window>>> begin(HostStaging::Window window, Size own,
                                                                             Uuid id = session) {
        // The outer optional is empty until the staging ends; the inner one is empty when it ended
        // without a staged window. The holder is shared because the callback may write to it long
        // after this function has returned.
        auto result = std::make_shared<std::optional<std::optional<HostStaging::Window>>>();
        start(staging->stage(std::move(window), own, id),
              std::function<void(std::optional<HostStaging::Window>)>(
                  [result](std::optional<HostStaging::Window> got) { *result = std::move(got); }));
        return result;
    }

    std::optional<HostStaging::Window> stageNow(HostStaging::Window window, Size own, Uuid id = session) {
        auto result = begin(std::move(window), own, id);
        // Advances at most 200 steps of 0.05 s, 10 s on the held clock. That covers the 3 s wait
        // for arrival and the return after it, so running out of steps means that the staging is
        // stuck. The loop tests the outer optional, so a failed staging ends it too.
        for (int step = 0; step < 200 && !*result; ++step) clock.advance(0.05);
        EXPECT_TRUE(result->has_value()) << "the staging never ended";
        return result->value_or(std::nullopt);
    }

    void settleAll(double seconds = 10) { clock.advance(seconds); }

    // saw needs the whole line to match, while count takes a piece of text and counts the lines
    // holding it, not how often it occurs.
    bool saw(const std::string& line) const { return std::find(lines.begin(), lines.end(), line) != lines.end(); }
    long count(const std::string& piece) const {
        return std::count_if(lines.begin(), lines.end(),
                             [&](const std::string& line) { return line.find(piece) != std::string::npos; });
    }

    ManualClock clock;
    FakeDesktop desktop;
    std::vector<std::string> lines;
    // Declared last so that it is let go first: its callbacks refer to the clock, the desktop and
    // the lines, which must still exist then.
    std::shared_ptr<HostStaging> staging;
};

TEST_F(StagingTest, AWindowIsStagedCentredOnADisplayOfItsOwnAndTheFrontIsGivenBack) {
    auto editor = add(1, 10, {{100, 100}, {1200, 700}});
    add(2, 20, {{50, 50}, {600, 400}});
    desktop.frontNow = FrontWindow{20, 2};

    auto arrived = stageNow(editor, {1200, 700});

    ASSERT_TRUE(arrived);
    // The display is 1600 × 1000 at 1920,0, so the middle for 1200 × 700 is x 1920 + (1600 − 1200)
    // / 2 = 2120 and y (1000 − 700) / 2 = 150.
    EXPECT_EQ(arrived->frame, (Rect{{2120, 150}, {1200, 700}}));
    EXPECT_TRUE(staging->isStaged(1));
    EXPECT_FALSE(staging->busy());
    EXPECT_EQ(desktop.names, std::vector<std::string>{"Duvo Stage Editor / org.example.Editor"});
    EXPECT_EQ(desktop.displays[0]->frame().size, (Size{1600, 1000}));
    EXPECT_EQ(desktop.sticks, (std::vector<std::pair<std::uint32_t, bool>>{{1, true}}));
    // Focusing the editor took the front from Mail. Staging must note the front before that, or it
    // could not hand it back.
    EXPECT_EQ(staging->lastFront(), (FrontWindow{20, 2}));
    ASSERT_GE(lines.size(), 4u);
    EXPECT_EQ(lines[0], "session 4f1c2a3b: stage display 700 at 1920,0 1600×1000 pt, 1.0x, after 0.00 s");
    EXPECT_EQ(lines[1], "session 4f1c2a3b: Editor moved onto it: true");
    // The 0.15 s is the default settle pause of 0.1 s before the move plus one check 0.05 s later.
    EXPECT_EQ(lines[2], "session 4f1c2a3b: Editor on its stage display after 0.15 s (focus)");
    EXPECT_EQ(lines[3], "session 4f1c2a3b: Mail has the front again");
    EXPECT_EQ(desktop.frontNow, (FrontWindow{20, 2}));

    // Staging the same window again makes no second display and says nothing.
    const auto before = lines.size();
    auto again = stageNow(editor, {1200, 700});
    ASSERT_TRUE(again);
    EXPECT_EQ(again->id, 1u);
    EXPECT_EQ(desktop.displays.size(), 1u);
    EXPECT_EQ(lines.size(), before);
}

TEST_F(StagingTest, FailuresBeforeTheMoveLeaveNothingStaged) {
    auto editor = add(1, 10, {{100, 100}, {1200, 700}});

    auto unknown = editor;
    // Without a process id the window could be neither moved nor activated, so staging ends before
    // it asks for a display or writes a line.
    unknown.pid.reset();
    EXPECT_FALSE(stageNow(unknown, {1200, 700}));
    EXPECT_TRUE(desktop.names.empty());
    EXPECT_TRUE(lines.empty());

    desktop.displayFails = true;
    EXPECT_FALSE(stageNow(editor, {1200, 700}));
    EXPECT_EQ(lines.back(), "session 4f1c2a3b: no stage display: The X server has no room for the virtual display.");
    EXPECT_FALSE(staging->busy());

    desktop.displayFails = false;
    desktop.prepare = [](FakeDisplay& display) { display.comesUp = false; };
    EXPECT_FALSE(stageNow(editor, {1200, 700}));
    EXPECT_EQ(lines.back(), "session 4f1c2a3b: the stage display didn’t come up");
    // A display that was made but did not come up must still be removed, or it would stay on the
    // desktop with no window to release it.
    EXPECT_TRUE(desktop.displays.back()->removed);
    EXPECT_FALSE(staging->isStaged(1));
    EXPECT_FALSE(staging->busy());
}

// The window list shows the window `off` points larger than its own size on the display.
TEST_F(StagingTest, AWindowArrivesWithinTwoPointsAndIsTakenBackAfterSixtyChecksOtherwise) {
    struct Row {
        double off;
        bool arrives;
    };
    for (Row row : {Row{2, true}, Row{3, false}}) {
        SCOPED_TRACE(row.off);
        desktop.windows.clear();
        // No other app holds the front in this test: it is unset at first and the editor's own
        // afterwards. No hand-back adds a focus call, so the count at the end is made up of
        // activations alone.
        desktop.focusCalls.clear();
        lines.clear();
        auto editor = add(1, 10, {{100, 100}, {1200, 700}});
        desktop.windows[1].listedSize = Size{1200 + row.off, 700};
        auto arrived = stageNow(editor, {1200, 700});
        EXPECT_EQ(arrived.has_value(), row.arrives);
        if (row.arrives) {
            EXPECT_TRUE(staging->isStaged(1));
            // The next row stages window 1 again and needs a new display; while still staged it
            // would be handed back as it is.
            staging->releaseNow();
            continue;
        }
        EXPECT_TRUE(saw("session 4f1c2a3b: Editor didn’t come on its stage display within 3 s (focus); taking it back"));
        EXPECT_FALSE(staging->isStaged(1));
        // The clock is not advanced after the failed staging, so its result must come only once
        // the window is back and the display is gone.
        EXPECT_TRUE(desktop.displays.back()->removed);
        EXPECT_EQ(desktop.windows[1].frame.origin, (Point{100, 100}));
        EXPECT_EQ(count("Editor back from its stage display after "), 1);
        EXPECT_EQ(desktop.sticks.back(), (std::pair<std::uint32_t, bool>{1, false}));
        // Checked 60 times: activated after the move and again after 20 and 40 failed checks.
        EXPECT_EQ(desktop.focusCalls.size(), 3u);
    }
}

TEST_F(StagingTest, WithoutAnOwnSizeOnlyThePositionCounts) {
    auto editor = add(1, 10, {{100, 100}, {1200, 700}});
    desktop.windows[1].listedSize = Size{300, 200};
    // An own size of 0 × 0 means it is not known. The listed 300 × 200 then has nothing to be
    // compared with, and the window counts as arrived once its origin is right. The display still
    // gets 1600 × 1000.
    auto arrived = stageNow(editor, {0, 0});
    ASSERT_TRUE(arrived);
    EXPECT_EQ(desktop.displays[0]->frame().size, (Size{1600, 1000}));
    EXPECT_EQ(arrived->frame.size, (Size{300, 200}));
}

TEST_F(StagingTest, TheActivationPreferenceChoosesHowTheWindowIsMadeActive) {
    struct Row {
        const char* value;
        int brings;
        int focuses;
        const char* shown;
    };
    // "front" goes through bringOnStage, "none" does nothing, and an unknown value such as "soon"
    // falls back to focus but is logged as written. The counts are 3 because the window never
    // arrives: one activation after the move and one after 20 and 40 failed checks.
    for (Row row : {Row{"front", 3, 0, "front"}, Row{"none", 0, 0, "none"}, Row{"soon", 0, 3, "soon"}}) {
        SCOPED_TRACE(row.value);
        QSettings().setValue("DuvoStageActivate", row.value);
        desktop.focusCalls.clear();
        desktop.bringCalls = 0;
        auto editor = add(1, 10, {{100, 100}, {1200, 700}});
        desktop.windows[1].listedSize = Size{1300, 700};  // never arrives
        EXPECT_FALSE(stageNow(editor, {1200, 700}));
        EXPECT_EQ(desktop.bringCalls, row.brings);
        EXPECT_EQ(int(desktop.focusCalls.size()), row.focuses);
        // The last line reports the window's return, so the line giving up on it is the one
        // before.
        EXPECT_EQ(lines[lines.size() - 2], std::string("session 4f1c2a3b: Editor didn’t come on its stage display within 3 s (") +
                                               row.shown + "); taking it back");
    }
}

TEST_F(StagingTest, TheSettlePauseComesFromItsPreferenceWhenItIsAWholeNumber) {
    struct Row {
        const char* value;
        double pause;
    };
    // The value is in milliseconds: "500" gives 0.5 s. Text that is not a whole number gives the
    // default of 0.1 s.
    for (Row row : {Row{"500", 0.5}, Row{"soon", 0.1}}) {
        SCOPED_TRACE(row.value);
        QSettings().setValue("DuvoStageSettle", row.value);
        desktop.moves.clear();
        auto editor = add(1, 10, {{100, 100}, {1200, 700}});
        double movedAt = -1;
        desktop.afterMove = [&](std::uint32_t, Point) { movedAt = clock.now(); };
        const double started = clock.now();
        auto result = begin(editor, {1200, 700});
        // Lets work due now run without moving the time, so the pause is measured from the start.
        clock.advance(0);
        for (int step = 0; step < 100 && movedAt < 0; ++step) clock.advance(0.01);
        // The clock moves in steps of 0.01 s, so the move may be seen up to one step late; the
        // extra 0.001 covers rounding.
        EXPECT_NEAR(movedAt - started, row.pause, 0.011);
        settleAll();
        ASSERT_TRUE(*result);
        staging->releaseNow();
        // The callback refers to movedAt, which ends with this pass of the loop, so it must not
        // stay behind for a later move.
        desktop.afterMove = nullptr;
    }
}

TEST_F(StagingTest, AWindowTheSystemPutOnTheNewDisplayIsMovedBack) {
    auto editor = add(1, 10, {{100, 100}, {1200, 700}});
    add(2, 20, {{0, 0}, {800, 600}});
    add(3, 30, {{300, 300}, {500, 400}});
    desktop.windows[3].ordinary = false;
    // The system moves the mail and notes windows onto the new display as it comes up.
    desktop.prepare = [this](FakeDisplay& display) {
        // This runs while the display is being made. Staging can put Mail back to 0,0 only because
        // it noted where the windows stood before asking for the display.
        desktop.windows[2].frame.origin = {display.frame().minX() + 10, 10};
        desktop.windows[3].frame.origin = {display.frame().minX() + 10, 500};
    };

    ASSERT_TRUE(stageNow(editor, {1200, 700}));

    EXPECT_TRUE(saw("session 4f1c2a3b: macOS put a window of Mail on the new stage display; moved back: true"));
    EXPECT_EQ(desktop.windows[2].frame.origin, (Point{0, 0}));
    EXPECT_EQ(desktop.windows[3].frame.origin, (Point{1930, 500}));  // not an ordinary window
    EXPECT_EQ(count("macOS put a window of"), 1);
}

TEST_F(StagingTest, KeepWithinTheDelayHoldsTheWindowOnItsStageAndASecondReleaseRestartsTheDelay) {
    auto editor = add(1, 10, {{100, 100}, {1200, 700}});
    ASSERT_TRUE(stageNow(editor, {1200, 700}));

    staging->release(1, 20, session);
    clock.advance(10);
    EXPECT_TRUE(staging->keep(1));
    // 40 s have passed since a release with a delay of 20 s, so keep really dropped the return and
    // did not just postpone it.
    clock.advance(30);
    EXPECT_TRUE(staging->isStaged(1));
    EXPECT_FALSE(desktop.displays[0]->removed);

    staging->release(1, 20, session);
    clock.advance(10);
    staging->release(1, 20, other);
    // The second release came 10 s into the first one's delay. Had the first kept running, the
    // return would have begun 10 s from there; the window is still staged after 19 s, so the 20 s
    // count anew. The log line names the session of the later release.
    clock.advance(19);
    EXPECT_TRUE(staging->isStaged(1));
    clock.advance(1.05);
    // The window stops being staged as soon as its return begins; the display goes later, during
    // the return, which is why the test settles before looking at it.
    EXPECT_FALSE(staging->isStaged(1));
    settleAll();
    EXPECT_TRUE(desktop.displays[0]->removed);
    EXPECT_EQ(count("back from its stage display after "), 1);
    EXPECT_EQ(count("session 9abcdef0: Editor back from its stage display after 0.30 s, moved back: true, at 100,100 (was 100,100)"), 1);

    EXPECT_FALSE(staging->keep(1));
    staging->release(1, 0, session);  // not staged: nothing
}

TEST_F(StagingTest, AReturnWithNoDelayStartsOnTheNextTurnNotInsideRelease) {
    auto editor = add(1, 10, {{100, 100}, {1200, 700}});
    ASSERT_TRUE(stageNow(editor, {1200, 700}));
    staging->release(1, 0, session);
    // release only plans the return, even with no delay. A caller can still rely on the window
    // being staged until the clock next runs.
    EXPECT_TRUE(staging->isStaged(1));
    clock.advance(0);
    EXPECT_FALSE(staging->isStaged(1));
}

TEST_F(StagingTest, TheReturnModeDecidesWhetherTheWindowMovesBeforeItsDisplayGoes) {
    struct Row {
        const char* mode;  // none: unset
        std::size_t moves;
        const char* line;
    };
    // The unset row must come first, since a value set by one row stays in the settings until
    // TearDown. Unset and "move" behave alike; "remove" takes the display away before the window
    // is moved.
    for (Row row : {Row{nullptr, 1, "moved back: true, at 100,100 (was 100,100)"},
                    Row{"move", 1, "moved back: true, at 100,100 (was 100,100)"},
                    Row{"remove", 1, "moved back: true, at 100,100 (was 100,100)"}}) {
        SCOPED_TRACE(row.mode ? row.mode : "unset");
        if (row.mode) QSettings().setValue("DuvoStageReturn", row.mode);
        lines.clear();
        auto editor = add(1, 10, {{100, 100}, {1200, 700}});
        ASSERT_TRUE(stageNow(editor, {1200, 700}));
        desktop.moves.clear();
        bool removedAtMove = false;
        // Set after the staging, so it sees the return's move and not the one onto the display.
        desktop.afterMove = [&](std::uint32_t, Point) { removedAtMove = desktop.displays.back()->removed; };
        staging->release(1, 0, session);
        settleAll();
        desktop.afterMove = nullptr;
        EXPECT_EQ(desktop.moves.size(), row.moves);
        EXPECT_EQ(removedAtMove, row.mode && std::string(row.mode) != "move");
        EXPECT_EQ(count(row.line), 1);
        // The display goes first: the system never takes the window off it here, so the
        // return looks 20 times before it moves the window itself.
        EXPECT_EQ(count(row.mode && std::string(row.mode) != "move" ? "after 2.00 s" : "after 0.30 s"), 1);
    }
}

TEST_F(StagingTest, TheFrontIsGivenBackOnlyToAnotherAppThatLostIt) {
    add(1, 10, {{100, 100}, {1200, 700}});
    add(2, 20, {{0, 0}, {800, 600}});

    // Three cases with nothing to hand back: no front was noted, the front was the staged app's
    // own, or the front never left Mail. The second that follows shows that none of them left a
    // later check waiting.
    staging->giveBack(std::nullopt, 10, "staging");
    staging->giveBack(FrontWindow{10, 1}, 10, "staging");
    desktop.frontNow = FrontWindow{20, 2};
    staging->giveBack(FrontWindow{20, 2}, 10, "staging");
    clock.advance(1);
    EXPECT_TRUE(lines.empty());
    EXPECT_TRUE(desktop.focusCalls.empty());

    // The staged app takes the front again within 0.4 s: it is handed back once more.
    desktop.frontNow = FrontWindow{10, 1};
    staging->giveBack(FrontWindow{20, 2}, 10, "staging");
    EXPECT_EQ(lines, std::vector<std::string>{"staging: Mail has the front again"});
    desktop.frontNow = FrontWindow{10, 1};
    clock.advance(0.4);
    EXPECT_EQ(lines.back(), "staging: the staged app took the front again; Mail has it back");

    // A refused focus is not reported as the front handed back.
    lines.clear();
    desktop.frontNow = FrontWindow{10, 1};
    desktop.focusRefused = true;
    staging->giveBack(FrontWindow{20, 2}, 10, "staging");
    clock.advance(0.4);
    EXPECT_EQ(lines, std::vector<std::string>{"staging: Mail couldn’t take the front back"});

    // A front app that has quit is named by its process id.
    lines.clear();
    desktop.focusRefused = false;
    // The refused focus left the editor in front, so there is again a front to take back. Pid 99
    // has no name in the model, and the log falls back to the number.
    staging->giveBack(FrontWindow{99, 9}, 10, "staging");
    EXPECT_EQ(lines, std::vector<std::string>{"staging: pid 99 has the front again"});
}

TEST_F(StagingTest, AReturnRacingANewStagingOfTheWindowLeavesItOnItsNewDisplay) {
    auto editor = add(1, 10, {{100, 100}, {1200, 700}});
    auto mail = add(2, 20, {{0, 0}, {800, 600}});
    ASSERT_TRUE(stageNow(editor, {1200, 700}));

    // A staging of another window holds the turn while its display comes up.
    desktop.prepare = [](FakeDisplay& display) { display.holdArrangement = true; };
    auto mailStaged = begin(mail, {800, 600}, other);
    // The mail staging has to reach its display while prepare is still set, or the display would
    // answer at once and the turn would be free.
    clock.advance(0);
    desktop.prepare = nullptr;
    ASSERT_TRUE(staging->busy());

    // The editor's session ends; its return waits for the turn. A new session opens the
    // editor again at once: it is no longer staged, so it is staged anew and waits too.
    staging->release(1, 0, session);
    clock.advance(0);
    EXPECT_FALSE(staging->isStaged(1));
    // Puts the new staging's looks at the turn 0.049 s out of step with the return's. Taking looks
    // 0.05 s apart, the return looks at 1.20 and 1.25 s and the new staging at 1.199 and 1.249 s.
    // The mail staging goes on at 1.069 s and ends 0.15 s later, at 1.219 s, so the new staging is
    // next by a millisecond.
    clock.advance(0.049);
    // The window still stands on its first display at 2120,150, because its return is waiting. The
    // place to return to must stay 100,100 and not be taken from where the window is now.
    auto editorAgain = begin(editor, {1200, 700});
    clock.advance(1.02);
    // The other staging goes on and ends between the return's looks at the turn and the new
    // staging's, just before the latter: the new staging gets the turn first.
    desktop.displays[1]->held(desktop.displays[1]->frame());
    settleAll();

    ASSERT_TRUE(*mailStaged && **mailStaged);
    ASSERT_TRUE(*editorAgain && **editorAgain);
    ASSERT_TRUE(staging->isStaged(1));
    // Display 0 belonged to the first staging and 1 to Mail, so 2 is the new one. The late return
    // must remove display 0 but leave the window alone, or it would pull it off display 2.
    const Rect newDisplay = desktop.displays[2]->frame();
    EXPECT_EQ(desktop.windows[1].frame.origin, StagePlan::origin({1200, 700}, newDisplay));
    EXPECT_TRUE(desktop.displays[0]->removed);
    EXPECT_FALSE(desktop.displays[2]->removed);

    // Its eventual return goes to where it stood before it was first staged.
    staging->release(1, 0, session);
    settleAll();
    EXPECT_EQ(desktop.windows[1].frame.origin, (Point{100, 100}));
}

TEST_F(StagingTest, ReleaseNowReturnsEveryWindowAtOnce) {
    for (std::uint32_t id : {1u, 2u, 3u}) {
        auto window = add(id, std::int32_t(id * 10), {{100.0 * id, 100}, {800, 600}});
        ASSERT_TRUE(stageNow(window, {800, 600}));
    }
    // Leaves one return pending, so that releaseNow has to cancel it as well as return the windows
    // that are simply staged.
    staging->release(2, 20, session);
    lines.clear();
    staging->releaseNow();
    // The clock has not moved since releaseNow, so the returns were finished inside the call.
    // Quitting leaves no later turn to finish them in.
    EXPECT_EQ(lines.size(), 3u);
    EXPECT_EQ(count(" back from its stage display as Duvo quits, moved back: true"), 3);
    EXPECT_TRUE(saw("staging: Mail back from its stage display as Duvo quits, moved back: true"));
    for (const auto& display : desktop.displays) EXPECT_TRUE(display->removed);
    for (std::uint32_t id : {1u, 2u, 3u}) {
        EXPECT_FALSE(staging->isStaged(id));
        EXPECT_EQ(desktop.windows[id].frame.origin, (Point{100.0 * id, 100}));
    }
    clock.advance(30);
    EXPECT_EQ(lines.size(), 3u);  // the cancelled return never runs
    staging->releaseNow();
    EXPECT_EQ(lines.size(), 3u);
}

// Starts from a window that is properly staged, with the record emptied, so what a test then sees
// comes from its own steps and the repair.
class RepairTest : public StagingTest {
protected:
    // A staged editor window on a 1600 × 1000 display at 1920,0.
    void SetUp() override {
        StagingTest::SetUp();
        auto editor = add(1, 10, {{100, 100}, {1200, 700}});
        ASSERT_TRUE(stageNow(editor, {1200, 700}));
        lines.clear();
        desktop.focusCalls.clear();
    }
    void repairNow() {
        bool done = false;
        start(staging->repair(), [&] { done = true; });
        while (!done) clock.advance(0.05);
    }
};

TEST_F(RepairTest, OnlyAWindowThatLeftItsDisplayIsPutBack) {
    struct Row {
        const char* what;
        Point origin;
        Size server;
        std::optional<Size> listed;
        bool repaired;
    };
    const Point centre{2120, 150};
    // The listed size may differ from the server's by up to 2 points: 1202 passes and 1202.5 does
    // not. A server size of 0 × 0 says nothing, so only the position is judged. The row on the
    // main display must stay last, as the checks after the loop read its line.
    for (Row row : {Row{"in place", centre, {1200, 700}, std::nullopt, false},
                    Row{"listed 2.0 pt wider", centre, {1200, 700}, Size{1202, 700}, false},
                    Row{"listed 2.5 pt wider", centre, {1200, 700}, Size{1202.5, 700}, true},
                    Row{"server size 0 × 0", centre, {0, 0}, Size{900, 500}, false},
                    Row{"on the main display", {200, 200}, {1200, 700}, std::nullopt, true}}) {
        SCOPED_TRACE(row.what);
        lines.clear();
        desktop.windows[1].frame = {row.origin, row.server};
        desktop.windows[1].listedSize = row.listed;
        repairNow();
        EXPECT_EQ(lines.size(), row.repaired ? 1u : 0u);
    }
    EXPECT_EQ(lines[0], "staging: Editor had left its stage display (at 200,200 1200×700); moved back: true, on its stage again: true");
    EXPECT_EQ(desktop.windows[1].frame.origin, centre);
}

TEST_F(RepairTest, ABusyTurnOrAPendingReturnIsLeftAlone) {
    desktop.windows[1].frame.origin = {200, 200};
    // A pending return: not repaired.
    staging->release(1, 20, session);
    repairNow();
    EXPECT_TRUE(lines.empty());
    EXPECT_TRUE(staging->keep(1));

    // Busy: nothing is looked at.
    auto mail = add(2, 20, {{0, 0}, {800, 600}});
    desktop.prepare = [](FakeDisplay& display) { display.holdArrangement = true; };
    auto held = begin(mail, {800, 600}, other);
    clock.advance(0);
    ASSERT_TRUE(staging->busy());
    bool done = false;
    start(staging->repair(), [&] { done = true; });
    // The clock was not advanced, so repair ended inside start: it gives up on a busy turn and
    // does not wait for it. The editor is still out of place at 200,200, so an empty log is down
    // to the busy turn alone.
    EXPECT_TRUE(done);
    EXPECT_TRUE(lines.empty());
    // Answers the held arrangement so that the mail staging can run to its end in TearDown.
    desktop.displays.back()->held(desktop.displays.back()->frame());
}

TEST_F(RepairTest, TwoWindowsOutOfPlaceAreRepairedOneAfterTheOtherWithTheFrontHandedBack) {
    auto mail = add(2, 20, {{0, 0}, {800, 600}});
    ASSERT_TRUE(stageNow(mail, {800, 600}));
    add(3, 30, {{0, 0}, {400, 300}});
    lines.clear();
    desktop.windows[1].frame.origin = {10, 10};
    desktop.windows[2].frame.origin = {20, 20};
    desktop.frontNow = FrontWindow{30, 3};
    repairNow();
    EXPECT_EQ(count("had left its stage display"), 2);
    // Repairing a window takes the front from Notes, and it is handed back after each of the two,
    // before the next repair could note the wrong app as the front.
    EXPECT_EQ(count("staging: Notes has the front again"), 2);
    EXPECT_EQ(desktop.frontNow, (FrontWindow{30, 3}));
    EXPECT_FALSE(staging->busy());
}

// Starts from a 1000 × 700 window in the middle of its display, at 1920 + (1600 − 1000) / 2 = 2220
// and y 150. moves is emptied so that the staging's own move does not show.
class RoomTest : public StagingTest {
protected:
    // A staged editor window on a 1600 × 1000 display at 1920,0.
    void SetUp() override {
        StagingTest::SetUp();
        auto editor = add(1, 10, {{100, 100}, {1000, 700}});
        ASSERT_TRUE(stageNow(editor, {1000, 700}));
        lines.clear();
        desktop.moves.clear();
    }
    void makeRoomNow(Size size, std::uint32_t window = 1) {
        bool done = false;
        start(staging->makeRoom(window, size, session), [&] { done = true; });
        while (!done) clock.advance(0.05);
    }
    FakeDisplay& display() { return *desktop.displays[0]; }
};

TEST_F(RoomTest, ALargeEnoughDisplayKeepsItsSizeAndTheWindowMovesToItsMiddleOnlyWhenItWouldReachTheEdge) {
    struct Row {
        double left;
        bool moved;
    };
    // The display is 1600 wide. From 300 the window ends at 1300 and may stay; from 600 it ends at
    // 1600, right on the edge, and is moved to the middle.
    for (Row row : {Row{300, false}, Row{600, true}}) {
        SCOPED_TRACE(row.left);
        lines.clear();
        desktop.windows[1].frame.origin = {1920 + row.left, 150};
        makeRoomNow({1000, 700});
        EXPECT_EQ(display().frame().size, (Size{1600, 1000}));
        EXPECT_EQ(lines.size(), row.moved ? 1u : 0u);
    }
    EXPECT_EQ(lines[0], "session 4f1c2a3b: to the middle of its stage display for 1000×700 pt: true");
    EXPECT_EQ(desktop.windows[1].frame.origin, (Point{2220, 150}));
}

TEST_F(RoomTest, ATooSmallDisplayGrowsByTheSlackAndNeverShrinks) {
    struct Row {
        Size request;
        Size grown;
    };
    // A grown side is the request plus 720 across or 460 down: 1400 + 720 = 2120 and 900 + 460 =
    // 1360. The second row starts from that display: 2000 + 720 = 2720, but 600 + 460 = 1060 is
    // less than the 1360 it already has, so the height stays.
    for (Row row : {Row{{1400, 900}, {2120, 1360}}, Row{{2000, 600}, {2720, 1360}}}) {
        SCOPED_TRACE(row.request.width);
        lines.clear();
        makeRoomNow(row.request);
        EXPECT_EQ(display().frame().size, row.grown);
        EXPECT_EQ(lines.back(), "session 4f1c2a3b: stage display grown to " + std::to_string(int(row.grown.width)) + "×" +
                                    std::to_string(int(row.grown.height)) +
                                    " pt after 0.00 s, window moved to its middle: true");
        // The window is centred for the larger of the request and its present 1000 × 700 on each
        // side. In the second row the height of 600 therefore counts as 700.
        const Size centred{std::max(row.request.width, 1000.0), std::max(row.request.height, 700.0)};
        EXPECT_EQ(desktop.windows[1].frame.origin, StagePlan::origin(centred, display().frame()));
    }
    EXPECT_FALSE(staging->busy());
}

TEST_F(RoomTest, AGrowthThatWaitedLooksAtTheDisplayAgainAfterItsTurn) {
    // Two growths of the same display wait for the turn; the larger runs first. The smaller,
    // looked at against the old frame, must not shrink the display the larger one grew.
    auto mail = add(2, 20, {{0, 0}, {800, 600}});
    desktop.prepare = [](FakeDisplay& held) { held.holdArrangement = true; };
    auto mailStaged = begin(mail, {800, 600}, other);
    clock.advance(0);
    ASSERT_TRUE(staging->busy());
    bool firstDone = false, secondDone = false;
    start(staging->makeRoom(1, {1400, 900}, session), [&] { firstDone = true; });
    // Sets the two growths out of step. Taking looks 0.05 s apart, the first looks at 0.15 and
    // 0.20 s and the second, asked at 0.01 s, at 0.16 s. The mail staging goes on at 0.005 s and
    // ends at 0.155 s, so the second growth is next.
    clock.advance(0.005);
    desktop.displays[1]->held(desktop.displays[1]->frame());
    clock.advance(0.005);
    // Asked later, but its look at the turn comes first once the staging above ends.
    start(staging->makeRoom(1, {2000, 1200}, session), [&] { secondDone = true; });
    settleAll();
    ASSERT_TRUE(firstDone && secondDone);
    EXPECT_EQ(display().frame().size, (Size{2720, 1660}));
    // When the smaller growth gets the turn, the 2120 × 1360 it wants already fits in 2720 × 1660,
    // so it must not call resize at all.
    EXPECT_EQ(display().resizes.size(), 1u);
    EXPECT_EQ(count("stage display grown to "), 1);
}

TEST_F(RoomTest, ARefusedGrowthIsLoggedAndANotStagedWindowIsLeftAlone) {
    display().refuseResize = true;
    makeRoomNow({9000, 5000});
    // The size in the line is the one asked of the display, 9000 + 720 by 5000 + 460. The turn
    // must be given up after the refusal too, or later stagings would wait for good.
    EXPECT_EQ(lines, std::vector<std::string>{"session 4f1c2a3b: the stage display didn’t grow to 9720×5460 pt"});
    EXPECT_FALSE(staging->busy());
    lines.clear();
    makeRoomNow({9000, 5000}, 42);
    EXPECT_TRUE(lines.empty());
}


// Puts HostStageWatch on top of the same staging, desktop, clock and log, so both see the same
// windows and their lines come in one order. The sessions and the Stage Manager state are read
// from the fixture at each call, so a test can change them while the watch runs.
class StageWatchTest : public StagingTest {
protected:
    void SetUp() override {
        // Must come first: it makes the staging that the watch is given.
        StagingTest::SetUp();
        QSettings().remove("DuvoStaging");
        HostStageWatch::Options options;
        options.clock = clock.clock();
        options.sessions = [this] { return sessions; };
        options.stageManagerOn = [this] { return stageManager; };
        options.returnPointer = [this] { ++pointerReturns; };
        auto fake = desktop.desktop();
        options.ownFrame = fake.ownFrame;
        options.listedFrame = fake.listedFrame;
        options.listed = fake.listed;
        // Has a counter of its own, apart from the desktop's bringCalls, so that the watch's
        // fallback is not mixed up with an activation made by staging.
        options.bringOnStage = [this](std::int32_t, const std::string&) {
            ++broughtOnStage;
            return true;
        };
        options.log = [this](const std::string& line) { lines.push_back(line); };
        watch = HostStageWatch::make(staging, options);
    }
    void TearDown() override {
        QSettings().remove("DuvoStaging");
        StagingTest::TearDown();
    }
    // Unlike stage, open gives back a window and not an optional: when staging is off or fails
    // there is still a window to share. The window is passed on as a copy because it is needed
    // again below.
    HostStaging::Window openNow(HostStaging::Window window, Size captured) {
        std::optional<HostStaging::Window> shared;
        start(watch->open(window, captured, session),
              std::function<void(HostStaging::Window)>([&](HostStaging::Window got) { shared = std::move(got); }));
        for (int step = 0; step < 200 && !shared; ++step) clock.advance(0.05);
        EXPECT_TRUE(shared.has_value());
        return shared.value_or(window);
    }

    std::vector<HostStageWatch::Shared> sessions;
    bool stageManager = true;
    int pointerReturns = 0;
    int broughtOnStage = 0;
    std::shared_ptr<HostStageWatch> watch;
};

TEST(StageTrigger, AWindowIsStagedOnlyWhileStageManagerShowsItReduced) {
    struct Row {
        Size server;
        Size captured;
        bool stageManager;
        std::optional<Size> staged;
    };
    const double infinity = std::numeric_limits<double>::infinity();
    // Staging needs Stage Manager on, a usable server size and a captured size more than 2 points
    // off. 1202 × 698 is within 2 points on both sides and counts as whole; 1203 does not. A size
    // of zero or infinity is not usable, so nothing is staged from it.
    for (Row row : {Row{{1200, 700}, {600, 350}, true, Size{1200, 700}},
                    Row{{1200, 700}, {600, 350}, false, std::nullopt},
                    Row{{1200, 700}, {1202, 698}, true, std::nullopt},
                    Row{{1200, 700}, {1203, 700}, true, Size{1200, 700}},
                    Row{{0, 700}, {600, 350}, true, std::nullopt},
                    Row{{infinity, 700}, {600, 350}, true, std::nullopt}}) {
        SCOPED_TRACE(row.captured.width);
        EXPECT_EQ(HostStageWatch::stageSize(row.server, row.captured, row.stageManager), row.staged);
    }
}

TEST_F(StageWatchTest, OpeningStagesAReducedWindowAndSharesOthersWhereTheyAre) {
    auto editor = add(1, 10, {{100, 100}, {1200, 700}});

    // Shown whole: shared where it is.
    EXPECT_EQ(openNow(editor, {1200, 700}).frame.origin, (Point{100, 100}));
    EXPECT_TRUE(desktop.displays.empty());

    // Shown reduced beside the stage: staged at its own size.
    auto staged = openNow(editor, {600, 350});
    EXPECT_TRUE(staging->isStaged(1));
    EXPECT_EQ(staged.frame, (Rect{{2120, 150}, {1200, 700}}));

    // Still staged, its return pending: kept, and shared where it is.
    staging->release(1, 20, session);
    lines.clear();
    openNow(editor, {600, 350});
    EXPECT_EQ(lines, std::vector<std::string>{"session 4f1c2a3b: the window is still on its stage display"});
    // Well past the 20 s delay of the release, so opening the window again cancelled its return.
    clock.advance(30);
    EXPECT_TRUE(staging->isStaged(1));
    EXPECT_EQ(desktop.displays.size(), 1u);
    // Starts the cases below from a window that is not staged; otherwise they would end at the
    // still-staged case above.
    staging->releaseNow();

    // Staging off, or staging failing: brought on stage by the application's own route.
    QSettings().setValue("DuvoStaging", false);
    openNow(editor, {600, 350});
    EXPECT_EQ(broughtOnStage, 1);
    QSettings().remove("DuvoStaging");
    desktop.displayFails = true;
    openNow(editor, {600, 350});
    EXPECT_EQ(broughtOnStage, 2);

    // Stage Manager off, as on every Linux desktop: nothing is staged.
    stageManager = false;
    desktop.displayFails = false;
    openNow(editor, {600, 350});
    // The count stays at 2: with Stage Manager off the window is not brought on stage either, but
    // shared as it is.
    EXPECT_EQ(broughtOnStage, 2);
    EXPECT_FALSE(staging->isStaged(1));
}

TEST_F(StageWatchTest, TheWatchStagesASharedWindowThatLeftTheStageWhileStageManagerIsOn) {
    auto editor = add(1, 10, {{100, 100}, {1200, 700}});
    desktop.windows[1].listedSize = Size{600, 350};  // reduced beside the stage
    sessions = {{session, editor}};

    stageManager = false;
    watch->start();
    // The reduced size alone must not trigger anything. The watch keeps running through this,
    // which is why turning Stage Manager on later is enough without another start.
    clock.advance(2);
    EXPECT_EQ(pointerReturns, 0);
    EXPECT_FALSE(staging->isStaged(1));

    stageManager = true;
    // Once on the display the window list shows it whole again.
    desktop.afterMove = [this](std::uint32_t window, Point) { desktop.windows[window].listedSize.reset(); };
    clock.advance(0.5);
    EXPECT_TRUE(saw("session 4f1c2a3b: Editor left the stage here; staging it"));
    clock.advance(2);
    EXPECT_TRUE(staging->isStaged(1));
    EXPECT_GE(pointerReturns, 1);
    // The watch has looked several times since; a window already being staged, or staged, must not
    // be announced again.
    EXPECT_EQ(count("left the stage here"), 1);

    // A second start while it runs adds no second watch; with no session left it ends.
    watch->start();
    sessions.clear();
    clock.advance(0.5);
    EXPECT_FALSE(watch->running());
    const int returns = pointerReturns;
    clock.advance(5);
    // The pointer count stands still for 5 s, so the loop itself has ended, and running() is not
    // just reporting so. Had the second start added a watch, it would show here.
    EXPECT_EQ(pointerReturns, returns);
    staging->releaseNow();
}

}  // namespace
}  // namespace duvo::test
