// Resizing shared windows of our own under the test environment's window manager, the polls
// of the settling wait on the test's clock.

#include "App/Host/HostApps.h"
#include "App/Host/detail/SessionLine.h"
#include "App/Stage/HostStage.h"
#include "HostServeFixture.h"

#include <csignal>
#include <unistd.h>

// Xlib's macros come after every Qt header.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace duvo::test {
namespace {

// The test environment's window manager (openbox), stopped while this lives or until resumed:
// the window server holds each size asked of a managed window until it runs again, as a busy
// window manager would.
class HeldWindowManager {
public:
    HeldWindowManager() {
        Display* display = XOpenDisplay(nullptr);
        if (!display) return;
        const Atom atom = XInternAtom(display, "_OPENBOX_PID", True);
        Atom type = None;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        if (atom != None &&
            XGetWindowProperty(display, DefaultRootWindow(display), atom, 0, 1, False, XA_CARDINAL, &type, &format,
                               &count, &after, &data) == Success &&
            data && format == 32 && count == 1) {
            pid_ = pid_t(*reinterpret_cast<unsigned long*>(data));
        }
        if (data) XFree(data);
        XCloseDisplay(display);
        if (pid_ > 0 && ::kill(pid_, SIGSTOP) != 0) pid_ = 0;
    }
    ~HeldWindowManager() { resume(); }
    HeldWindowManager(const HeldWindowManager&) = delete;
    HeldWindowManager& operator=(const HeldWindowManager&) = delete;
    bool held() const { return pid_ > 0; }
    void resume() {
        if (pid_ > 0) ::kill(pid_, SIGCONT);
        pid_ = 0;
    }

private:
    pid_t pid_ = 0;
};

class ResizeTest : public HostServeTest {
protected:
    void SetUp() override {
        HostServeTest::SetUp();
        makeController(serveOptions());
        host->setSharing(true);
        viewer = pairWith(true, false);
    }

    std::vector<std::int64_t> numbersFor(const Uuid& session) const {
        std::vector<std::int64_t> numbers;
        for (const auto& resized : resizedFor(*viewer, session)) numbers.push_back(resized.number);
        return numbers;
    }

    std::unique_ptr<TestViewer> viewer;
};

TEST_F(ResizeTest, RequestsThatComeWhileOneIsCarriedOutAreCoalescedToTheNewest) {
    const auto window = shareable(400, 300);
    const auto session = opened(*viewer, window);
    for (std::int64_t number = 1; number <= 3; ++number) {
        viewer->connection->send(Signal::Resize{session, 400.0 + 40 * double(number), 300.0 + 30 * double(number), number});
    }
    roundTrip(*viewer);
    ASSERT_TRUE(runWithClock(clock, [&] { return numbersFor(session).size() == 3; }, 0.02, 60));
    runWithClock(clock, [] { return false; }, 0.02, 15);
    EXPECT_EQ(numbersFor(session), (std::vector<std::int64_t>{0, 1, 3}));
    const auto last = resizedFor(*viewer, session).back();
    EXPECT_NEAR(last.width, 520, 0.5);
    EXPECT_NEAR(last.height, 390, 0.5);
    // The content, as listed and captured, took the size asked for; the decorations come on top.
    const auto listedNow = listing();
    const auto* listed = find(listedNow, window);
    ASSERT_TRUE(listed);
    EXPECT_NEAR(listed->width, 520, 0.5);
    EXPECT_NEAR(listed->height, 390, 0.5);
    const auto frame = HostStage::ownFrame(window);
    ASSERT_TRUE(frame);
    EXPECT_GE(frame->width(), listed->width);
    EXPECT_GE(frame->height(), listed->height);
    EXPECT_EQ(countStarting(sessionPrefix(session) + "resize 3 to 520\u00d7390 pt: the window is 520\u00d7390 pt after "), 1u);
}

TEST_F(ResizeTest, ARequestWiderThanTheWorkAreaIsClampedWithTheWindowMovedFirst) {
    const auto window = shareable(400, 300);
    const auto session = opened(*viewer, window);
    const auto room = HostController::room(window);
    ASSERT_TRUE(room);
    // Against the right edge of the work area.
    const Point edge{room->minX() + room->width() - 420, room->minY() + 40};
    ASSERT_TRUE(HostStage::move(window, std::int32_t(getpid()), edge));
    ASSERT_TRUE(runWithClock(clock, [&] {
        const auto frame = HostStage::ownFrame(window);
        return frame && std::abs(frame->minX() - edge.x) < 1;
    }, 0.02, 100));

    viewer->connection->send(Signal::Resize{session, room->width() + 500, 500, 4});
    roundTrip(*viewer);
    // The answer that tells the clamped size: a window manager slowed by a busy machine takes
    // the size after the first answer, and the host tells it late. The host's clock runs no
    // faster than the real one here, so the window manager has the host's whole time for that.
    ASSERT_TRUE(runWithClock(clock, [&] {
        const auto answers = resizedFor(*viewer, session);
        return !answers.empty() && answers.back().number == 4 &&
               std::abs(answers.back().width - answers.back().maxWidth) <= 0.5;
    }, 0.005, 800));
    const auto answer = resizedFor(*viewer, session).back();
    EXPECT_EQ(answer.number, 4);
    const auto frame = HostStage::ownFrame(window);
    ASSERT_TRUE(frame);
    const auto listedNow = listing();
    const auto* listed = find(listedNow, window);
    ASSERT_TRUE(listed);
    // The largest content is the work area less the decorations, and the content took it.
    EXPECT_NEAR(answer.maxWidth + (frame->width() - listed->width), room->width(), 0.5);
    EXPECT_NEAR(answer.maxHeight + (frame->height() - listed->height), room->height(), 0.5);
    EXPECT_NEAR(answer.width, answer.maxWidth, 0.5);
    EXPECT_NEAR(listed->width, answer.width, 0.5);
    EXPECT_NEAR(frame->minX(), room->minX(), 0.5);
    EXPECT_LE(frame->minX() + frame->width(), room->minX() + room->width() + 0.5);
}

// A viewer may ask for 40 x 40; the window keeps at least the size the window list shows, so
// it stays listed and can be opened again.
TEST_F(ResizeTest, AWindowIsNeverMadeSmallerThanTheListShows) {
    const auto window = shareable(400, 300);
    const auto session = opened(*viewer, window);
    viewer->connection->send(Signal::Resize{session, 40, 40, 6});
    roundTrip(*viewer);
    ASSERT_TRUE(runWithClock(clock, [&] { return numbersFor(session).size() == 2; }, 0.02, 60));
    const auto answer = resizedFor(*viewer, session).back();
    EXPECT_EQ(answer.number, 6);
    EXPECT_NEAR(answer.width, HostApps::smallestWidth, 0.5);
    EXPECT_NEAR(answer.height, HostApps::smallestHeight, 0.5);
    const auto listedNow = listing();
    const auto* listed = find(listedNow, window);
    ASSERT_TRUE(listed) << "the window is no longer listed";
    EXPECT_NEAR(listed->width, answer.width, 0.5);
    EXPECT_NEAR(listed->height, answer.height, 0.5);
}

// The window manager takes the size only after the host's polls gave up and answered the
// window as it was: once the window has the size, the viewer is told it under the same number.
TEST_F(ResizeTest, AWindowThatTakesItsSizeLateIsAnsweredAgainWithIt) {
    const auto window = shareable(400, 300);
    const auto session = opened(*viewer, window);
    HeldWindowManager manager;
    ASSERT_TRUE(manager.held());
    viewer->connection->send(Signal::Resize{session, 700, 500, 5});
    roundTrip(*viewer);
    ASSERT_TRUE(runWithClock(clock, [&] { return numbersFor(session).size() == 2; }, 0.02, 60));
    const auto early = resizedFor(*viewer, session).back();
    EXPECT_EQ(early.number, 5);
    EXPECT_NEAR(early.width, 400, 0.5);
    EXPECT_NEAR(early.height, 300, 0.5);

    manager.resume();
    // The window takes the size while the host's clock stands still, then the clock goes on.
    ASSERT_TRUE(runUntil([&] {
        const auto content = HostStage::contentSize(window);
        return content && std::abs(content->width - 700) < 0.5 && std::abs(content->height - 500) < 0.5;
    }));
    ASSERT_TRUE(runWithClock(clock, [&] { return numbersFor(session).size() == 3; }, 0.02, 60));
    const auto late = resizedFor(*viewer, session).back();
    EXPECT_EQ(late.number, 5);
    EXPECT_NEAR(late.width, 700, 0.5);
    EXPECT_NEAR(late.height, 500, 0.5);
    EXPECT_EQ(countStarting(sessionPrefix(session) + "resize 5: the window took 700\u00d7500 pt late, after "), 1u);
    // Nothing more is told once the window has the size.
    runWithClock(clock, [] { return false; }, 0.1, 30);
    EXPECT_EQ(numbersFor(session).size(), 3u);
}

TEST_F(ResizeTest, ARequestForAClosedSessionIsDroppedAndTheSessionFreed) {
    // The close comes before the host takes the first request up, or while its window settles.
    for (const bool takenUp : {false, true}) {
        SCOPED_TRACE(takenUp ? "the close comes while the first request is carried out" : "the close comes first");
        const auto window = shareable(400, 300);
        const auto session = opened(*viewer, window);
        viewer->connection->send(Signal::Resize{session, 600, 400, 1});
        if (takenUp) roundTrip(*viewer);
        viewer->connection->send(Signal::Resize{session, 640, 420, 2});
        viewer->connection->send(Signal::Close{session, std::nullopt});
        roundTrip(*viewer);
        runWithClock(clock, [] { return false; }, 0.02, 30);
        // Neither is answered.
        EXPECT_EQ(numbersFor(session), (std::vector<std::int64_t>{0}));
        EXPECT_EQ(countStarting(sessionPrefix(session) + "resize "), 0u);
    }
}

}  // namespace
}  // namespace duvo::test
