// Resizing shared windows of our own under the test environment's window manager, the polls
// of the settling wait on the test's clock.

#include "App/Host/detail/SessionLine.h"
#include "App/Stage/HostStage.h"
#include "HostServeFixture.h"

#include <unistd.h>

namespace duvo::test {
namespace {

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
    const auto* listed = find(listing(), window);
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
    ASSERT_TRUE(runWithClock(clock, [&] { return numbersFor(session).size() == 2; }, 0.02, 60));
    const auto answer = resizedFor(*viewer, session).back();
    EXPECT_EQ(answer.number, 4);
    const auto frame = HostStage::ownFrame(window);
    ASSERT_TRUE(frame);
    const auto* listed = find(listing(), window);
    ASSERT_TRUE(listed);
    // The largest content is the work area less the decorations, and the content took it.
    EXPECT_NEAR(answer.maxWidth + (frame->width() - listed->width), room->width(), 0.5);
    EXPECT_NEAR(answer.maxHeight + (frame->height() - listed->height), room->height(), 0.5);
    EXPECT_NEAR(answer.width, answer.maxWidth, 0.5);
    EXPECT_NEAR(listed->width, answer.width, 0.5);
    EXPECT_NEAR(frame->minX(), room->minX(), 0.5);
    EXPECT_LE(frame->minX() + frame->width(), room->minX() + room->width() + 0.5);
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
