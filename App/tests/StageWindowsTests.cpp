// Window handles, focus, staging and the headless display on the test environment's real X
// server and openbox, with fixture windows of this process.
#include "App/Stage/HostFocus.h"
#include "App/Stage/HostHeadless.h"
#include "App/Stage/HostStage.h"
#include "App/Stage/HostStaging.h"
#include "DuvoPlatform/Windows/WindowServer.h"
#include "TestSupport.h"

#include <QProcess>

#include <gtest/gtest.h>

// Xlib last: its macros clash with Qt's names.
#include "FixtureWindow.h"

#include <cmath>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

namespace duvo::test {
namespace {

using namespace std::chrono_literals;
using fixtures::FixtureWindow;

// Returns only what the program wrote to its standard output. A program that cannot be started
// gives an empty text, so a search for something that must be absent would pass as well.
std::string run(const QString& program, const QStringList& arguments) {
    QProcess process;
    process.start(program, arguments);
    process.waitForFinished(20000);
    return process.readAllStandardOutput().toStdString();
}

std::string monitors() { return run("xrandr", {"--listmonitors"}); }

// Allows two pixels each way: for an origin of 300, 302 passes and 303 does not. Without a size
// only the place is compared, and a missing frame is never near.
bool near(const std::optional<Rect>& frame, Point origin, std::optional<Size> size = std::nullopt) {
    if (!frame) return false;
    bool placed = std::abs(frame->minX() - origin.x) <= 2 && std::abs(frame->minY() - origin.y) <= 2;
    if (!size) return placed;
    return placed && std::abs(frame->width() - size->width) <= 2 && std::abs(frame->height() - size->height) <= 2;
}

// Another connection that watches a window's focus events.
class FocusWatch {
public:
    // Event masks belong to a connection, so selecting focus events here does not change what the
    // window's own connection receives.
    explicit FocusWatch(std::uint32_t window) : display_(XOpenDisplay(nullptr)), window_(window) {
        XSelectInput(display_, window_, FocusChangeMask);
        // Waits until the server has taken the selection; otherwise a focus change right after the
        // constructor could go unseen.
        XSync(display_, 0);
    }
    ~FocusWatch() { XCloseDisplay(display_); }
    bool sawFocusIn() {
        return runUntil([&] {
            // The sync brings over events the server has already sent, and the check then takes a
            // matching one without blocking, so the three second limit holds.
            XSync(display_, 0);
            XEvent event;
            return XCheckTypedWindowEvent(display_, window_, FocusIn, &event) != 0;
        }, 3s);
    }

private:
    Display* display_;
    std::uint32_t window_;
};

class StageWindowsTest : public ::testing::Test {
protected:
    void SetUp() override {
        application();
        // A fatal failure in the set-up keeps the test's body from running, so the tests may use
        // the server without checking it again.
        ASSERT_NE(WindowServer::shared(), nullptr);
    }
    const std::int32_t pid = std::int32_t(getpid());
};

TEST_F(StageWindowsTest, MovesAndResizesReadBackWithinTwoPixels) {
    FixtureWindow window(400, 300);
    // A new window has no frame to read until the server knows it, so everything else waits for
    // that.
    ASSERT_TRUE(runUntil([&] { return HostStage::ownFrame(window.id()).has_value(); }));
    EXPECT_EQ(HostStage::owner(window.id()), pid);

    // Success means only that the request went out; the window manager carries it out later, which
    // is why each result is polled.
    ASSERT_TRUE(HostStage::move(window.id(), pid, {300, 200}));
    EXPECT_TRUE(runUntil([&] { return near(HostStage::ownFrame(window.id()), {300, 200}); }))
        << HostStage::ownFrame(window.id())->minX();
    ASSERT_TRUE(HostStage::resize(window.id(), pid, {640, 480}));
    EXPECT_TRUE(runUntil([&] { return near(HostStage::ownFrame(window.id()), {300, 200}, Size{640, 480}); }));
    // The frame from the window list and the one read from the window itself must agree exactly,
    // without the tolerance.
    EXPECT_EQ(HostStage::listedFrame(window.id()), HostStage::ownFrame(window.id()));
    // A resize sent right behind a move, before the window manager has carried the move out,
    // leaves the move in place.
    ASSERT_TRUE(HostStage::move(window.id(), pid, {100, 80}));
    ASSERT_TRUE(HostStage::resize(window.id(), pid, {500, 360}));
    EXPECT_TRUE(runUntil([&] { return near(HostStage::ownFrame(window.id()), {100, 80}, Size{500, 360}); }))
        << HostStage::ownFrame(window.id())->minX() << "," << HostStage::ownFrame(window.id())->minY();

    // Not the process's window, no such window, no size: refused, nothing sent.
    EXPECT_FALSE(HostStage::move(window.id(), pid + 1, {0, 0}));
    EXPECT_FALSE(HostStage::move(0x7FFFFF0, pid, {0, 0}));
    EXPECT_FALSE(HostStage::resize(window.id(), pid, {0, 0}));
    EXPECT_FALSE(HostStage::ownFrame(0x7FFFFF0));
    EXPECT_FALSE(HostStage::owner(0x7FFFFF0));
}

TEST_F(StageWindowsTest, FocusWithoutRaisingKeepsTheStackingAndGivesFocusIn) {
    FixtureWindow below(300, 200);
    FixtureWindow above(300, 200);
    // The order runs from bottom to top. Waiting for both the stacking and the focus to settle
    // keeps the late mapping of a fixture from being taken for an effect of the call under test.
    ASSERT_TRUE(runUntil([&] {
        auto order = WindowServer::shared()->stacking();
        auto at = [&](std::uint32_t id) { return std::find(order.begin(), order.end(), id); };
        return at(below.id()) != order.end() && at(above.id()) != order.end() && at(below.id()) < at(above.id()) &&
               HostFocus::isKey(pid, above.id());
    }));
    const auto stacking = WindowServer::shared()->stacking();
    // Has to exist before the focus is given, as events from before its selection are not
    // delivered to it.
    FocusWatch watch(below.id());

    EXPECT_TRUE(HostFocus::focus(pid, below.id()));
    EXPECT_TRUE(watch.sawFocusIn());
    EXPECT_TRUE(HostFocus::isKey(pid, below.id()));
    EXPECT_EQ(HostFocus::front(), (FrontWindow{pid, below.id()}));
    // Gives a raise that arrives late the time to show before the order is compared.
    runFor(200ms);
    EXPECT_EQ(WindowServer::shared()->stacking(), stacking);

    // Refused: another process's claim on the window, and a window that is not mapped.
    EXPECT_FALSE(HostFocus::focus(pid + 1, above.id()));
    above.unmap();
    EXPECT_FALSE(HostFocus::focus(pid, above.id()));
    // Neither refusal may have moved the focus away from the window that had it.
    EXPECT_TRUE(HostFocus::isKey(pid, below.id()));
}

// Asks the window manager, as a pager would, to minimise a window or put it on a desktop.
void askWindowManager(std::uint32_t window, const char* request, long value) {
    Display* display = XOpenDisplay(nullptr);
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display, request, 0);
    // Format 32 means the data is read as longs, whatever their size on this machine.
    event.xclient.format = 32;
    event.xclient.data.l[0] = value;
    // In a desktop request this second value says that it comes from a pager, which window
    // managers follow as the user's own wish.
    event.xclient.data.l[1] = 2;
    // Sent to the root window with the substructure masks, which is how the request reaches the
    // window manager and not the window.
    XSendEvent(display, DefaultRootWindow(display), 0, SubstructureRedirectMask | SubstructureNotifyMask, &event);
    // Closing performs a last sync, so the request is sent before the connection goes.
    XCloseDisplay(display);
}

TEST_F(StageWindowsTest, BringingOnStageRestoresRaisesAndFocusesTheWindow) {
    FixtureWindow window(300, 200);
    FixtureWindow cover(300, 200);
    auto server = WindowServer::shared();
    auto above = [&](std::uint32_t top, std::uint32_t bottom) {
        // A window missing from the list makes the answer false, so a window not yet listed is
        // never taken for the lower one.
        auto order = server->stacking();
        auto at = [&](std::uint32_t id) { return std::find(order.begin(), order.end(), id); };
        return at(top) != order.end() && at(bottom) != order.end() && at(bottom) < at(top);
    };
    // The cover, made last, lies on top and has the focus; only from there can raising and
    // focusing the other window be seen.
    ASSERT_TRUE(runUntil([&] { return above(cover.id(), window.id()) && HostFocus::isKey(pid, cover.id()); }));

    // Both fixtures carry the same title: the first of the process's windows is chosen.
    EXPECT_TRUE(HostStage::bringOnStage(pid, "Duvo fixture"));
    EXPECT_TRUE(runUntil([&] { return above(window.id(), cover.id()) && HostFocus::isKey(pid, window.id()); }));

    // Minimised: restored.
    askWindowManager(window.id(), "WM_CHANGE_STATE", 3);  // IconicState
    // The minimising must have happened first, or the restore below would pass on a window that
    // never left the screen.
    ASSERT_TRUE(runUntil([&] { return !server->isViewable(window.id()); }));
    EXPECT_TRUE(HostStage::bringOnStage(pid, "Duvo fixture"));
    EXPECT_TRUE(runUntil([&] { return server->isViewable(window.id()); }));

    // On another desktop: brought to the current one.
    askWindowManager(window.id(), "_NET_WM_DESKTOP", 1);
    // Desktops count from zero, so this is the second one, and the call has to bring the window
    // back to the first.
    ASSERT_TRUE(runUntil([&] { return server->desktop(window.id()) == 1u; }));
    EXPECT_TRUE(HostStage::bringOnStage(pid, "Duvo fixture"));
    EXPECT_TRUE(runUntil([&] { return server->desktop(window.id()) == 0u && server->isViewable(window.id()); }));

    // A process without windows has nothing to bring on stage.
    EXPECT_FALSE(HostStage::bringOnStage(-5, "Duvo fixture"));
}

class RealStagingTest : public StageWindowsTest {
protected:
    void SetUp() override {
        StageWindowsTest::SetUp();
        // The real desktop and the real clock: time limits here pass in real time, and each log
        // line is kept for the checks.
        staging = HostStaging::make(HostStaging::Desktop::system(), HostClock::system(),
                                    [this](const std::string& line) { lines.push_back(line); });
    }
    std::optional<HostStaging::Window> stage(const HostStaging::Window& window, Size own) {
        // The outer optional tells that the callback has come, the inner one what it brought; a
        // refused staging is an answer too and must not look like a missing one.
        std::optional<std::optional<HostStaging::Window>> result;
        start(staging->stage(window, own, session),
              std::function<void(std::optional<HostStaging::Window>)>(
                  [&](std::optional<HostStaging::Window> got) { result = std::move(got); }));
        EXPECT_TRUE(runUntil([&] { return result.has_value(); }));
        // A staging that never answered has already failed the check above and is returned as a
        // refusal.
        return result.value_or(std::nullopt);
    }
    HostStaging::Window described(const FixtureWindow& fixture) {
        // A window that has no frame yet is described with an empty one, so tests wait for the
        // frame first.
        auto frame = HostStage::ownFrame(fixture.id());
        return {fixture.id(), pid, "DuvoAppTests", "", "Duvo fixture", frame.value_or(Rect{})};
    }
    bool logged(const std::string& piece) const {
        return std::any_of(lines.begin(), lines.end(),
                           [&](const std::string& line) { return line.find(piece) != std::string::npos; });
    }

    const Uuid session = Uuid::random();
    std::shared_ptr<HostStaging> staging;
    std::vector<std::string> lines;
};

TEST_F(RealStagingTest, AStagedWindowStandsOnItsOwnMonitorUntilItIsReturned) {
    FixtureWindow fixture(800, 600);
    fixture.move(120, 90);
    ASSERT_TRUE(runUntil([&] { return near(HostStage::ownFrame(fixture.id()), {120, 90}); }));
    // Read back from the window and not taken from the numbers asked for, since the window manager
    // may be a pixel or two off.
    const Rect before = *HostStage::ownFrame(fixture.id());

    auto arrived = stage(described(fixture), before.size);
    ASSERT_TRUE(arrived) << (lines.empty() ? "" : lines.back());
    EXPECT_NE(monitors().find("Duvo Stage DuvoAppTests"), std::string::npos) << monitors();
    // This value marks a window that is shown on all desktops, so switching desktops does not hide
    // the staged window.
    EXPECT_EQ(WindowServer::shared()->desktop(fixture.id()), 0xFFFFFFFFu);
    // Starting at 1920 or beyond puts it to the right of the ordinary screen area.
    EXPECT_GE(arrived->frame.minX(), 1920);

    // Growing past what the X screen can hold is refused; the window stays staged.
    bool grown = false;
    // The display needs more than the window: 720 is added to the width and 460 to the height, so
    // 40000 by 30000 becomes the 40720 by 30460 in the message.
    start(staging->makeRoom(fixture.id(), {40000, 30000}, session), [&] { grown = true; });
    ASSERT_TRUE(runUntil([&] { return grown; }));
    EXPECT_TRUE(logged(": the stage display didn’t grow to 40720×30460 pt"));
    EXPECT_TRUE(staging->isStaged(fixture.id()));

    // A delay of zero, so the return starts without a waiting time; it still ends later, as its
    // log line shows.
    staging->release(fixture.id(), 0, session);
    ASSERT_TRUE(runUntil([&] { return logged("back from its stage display after"); }));
    EXPECT_TRUE(near(HostStage::ownFrame(fixture.id()), before.origin)) << lines.back();
    EXPECT_EQ(monitors().find("Duvo"), std::string::npos) << monitors();
    EXPECT_FALSE(staging->isStaged(fixture.id()));
}

TEST_F(RealStagingTest, AnUnknownWindowIsTakenBackAndLeavesNoMonitor) {
    // The process is real but the window is not, so the staging begins and fails at the focus step
    // after its three seconds, and what was made by then has to be undone.
    HostStaging::Window unknown{0x7FFFFF0, pid, "DuvoAppTests", "", "gone", {{10, 10}, {640, 480}}};
    EXPECT_FALSE(stage(unknown, {640, 480}));
    EXPECT_TRUE(logged("DuvoAppTests didn’t come on its stage display within 3 s (focus); taking it back"));
    EXPECT_FALSE(staging->isStaged(unknown.id));
    EXPECT_EQ(monitors().find("Duvo"), std::string::npos) << monitors();

    // Without an owning application nothing is made and nothing is said.
    lines.clear();
    // Staging needs a process to address; without one it refuses before anything is set up.
    unknown.pid.reset();
    EXPECT_FALSE(stage(unknown, {640, 480}));
    EXPECT_TRUE(lines.empty());
}

TEST_F(RealStagingTest, AWindowTooLargeForTheScreenGetsNoDisplay) {
    FixtureWindow fixture(300, 200);
    ASSERT_TRUE(runUntil([&] { return HostStage::ownFrame(fixture.id()).has_value(); }));
    // Refused before any display exists, unlike the unknown window above, so nothing has to be
    // taken back and the staging is not left busy.
    EXPECT_FALSE(stage(described(fixture), {40000, 30000}));
    EXPECT_TRUE(logged(": no stage display: "));
    EXPECT_FALSE(staging->isStaged(fixture.id()));
    EXPECT_FALSE(staging->busy());
    EXPECT_EQ(monitors().find("Duvo"), std::string::npos) << monitors();
}

// The headless display needs an X server whose only output can be switched off: on the
// default Xvfb the test runs itself again in a test environment with Xorg's dummy driver.
TEST(HeadlessDisplay, AppearsWithTheOnlyOutputOffAndGoesWhenItComesBack) {
    application();
    // The rerun reports for this test, and the rest of the body is left to the environment that
    // has this output.
    if (monitors().find("DUMMY0") == std::string::npos) return runCurrentTestAgainIn(DUVO_TEST_ENV_SCRIPT, "xorg-dummy");
    std::vector<std::string> lines;
    HostHeadless::Options options;
    // The lines are declared before the display that writes to them, so they are destroyed after
    // it and can still take what it logs on its way out.
    options.log = [&](const std::string& line) { lines.push_back(line); };
    auto headless = HostHeadless::make(options);
    // Switched off before the start, so the very first look finds no monitor.
    run("xrandr", {"--output", "DUMMY0", "--off"});
    headless->start();
    // The display can exist before its line is logged, so both are waited for; the checks below
    // read the last line.
    ASSERT_TRUE(runUntil([&] { return headless->hasDisplay() && !lines.empty() && lines.back().find(" made, ") != std::string::npos; }));
    EXPECT_NE(monitors().find("Duvo Display"), std::string::npos) << monitors();
    // Only the beginning is compared, with the display's actual number filled in, as that is not
    // known beforehand.
    EXPECT_EQ(lines.back().rfind("no monitor: Duvo’s display " + std::to_string(*headless->displayID()) +
                                     " made, 1920×1200 pt at 1.0x",
                                 0),
              0u)
        << lines.back();

    run("xrandr", {"--output", "DUMMY0", "--mode", "duvo-1920x1080", "--pos", "0x0"});
    ASSERT_TRUE(runUntil([&] { return !headless->hasDisplay(); }));
    EXPECT_EQ(lines.back(), "a monitor is connected: Duvo’s display removed");
    EXPECT_EQ(monitors().find("Duvo Display"), std::string::npos) << monitors();
    // The list of displays was logged at some point during the run, so all lines are searched and
    // not only the last.
    bool listed = std::any_of(lines.begin(), lines.end(), [](const std::string& line) {
        return line.rfind("displays: ", 0) == 0 && line.find("Duvo display") != std::string::npos;
    });
    EXPECT_TRUE(listed);
}

}  // namespace
}  // namespace duvo::test
