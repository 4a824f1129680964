/*
 * Checks how QuantiserGuard answers frame sizes with changes to the encoder's QP limits. Most
 * tests feed a list of steps through run, which asks for the limits before each frame, reports its
 * output and then measures it; the others call the guard directly. State carries over from frame
 * to frame, so the order of the steps matters.
 */
#include "DuvoPlatform/Video/QuantiserGuard.h"

#include <gtest/gtest.h>

#include <vector>

namespace duvo {
namespace {

using Limits = QuantiserGuard::Limits;

// At 10,000,000 bits per second: overshoot above 62,500 bytes, early end below 31,250.
constexpr std::int64_t bitrate = 10'000'000;

// Limits holds the floor first and the cap second. An empty one means no change for this frame,
// not that no limit is in force.
struct Step {
    bool sharpRefresh;
    std::int64_t bytes;      // the frame's output size (a sharp refresh is never measured)
    Limits limits;           // what is applied before the frame
    int guardedAfter;
};

// Each list starts with a fresh guard, and the trace gives the index of the failing step.
void run(const std::vector<Step>& steps) {
    QuantiserGuard guard(bitrate);
    int index = 0;
    for (const auto& step : steps) {
        SCOPED_TRACE(index++);
        EXPECT_EQ(guard.limitsForFrame(step.sharpRefresh), step.limits);
        guard.outputArrived(step.sharpRefresh);
        if (!step.sharpRefresh) guard.measure(step.bytes);
        EXPECT_EQ(guard.guarded(), step.guardedAfter);
    }
}

TEST(QuantiserGuard, LimitsFollowTheSizes) {
    EXPECT_EQ(QuantiserGuard(bitrate).overshootLimit(), 62'500);
    EXPECT_EQ(QuantiserGuard(bitrate).earlyEndLimit(), 31'250);
    EXPECT_EQ(QuantiserGuard(1'000).overshootLimit(), 6);  // truncated
}

TEST(QuantiserGuard, AFrameAtTheLimitStartsNothing) {
    // The limit itself is allowed: 62,500 is not above 62,500.
    run({{false, 62'500, {}, 0}, {false, 62'500, {}, 0}});
}

TEST(QuantiserGuard, AnOvershootRaisesTheFloorForTheNextFrame) {
    run({{false, 62'501, {}, 4}, {false, 40'000, {38, {}}, 3}});
}

TEST(QuantiserGuard, ASmallFrameEndsTheGuardAtOnce) {
    // 31,249 is one byte below the early end, so the count drops from 3 straight to 0. The next
    // frame takes the floor back to 0, and the one after needs no change.
    run({{false, 70'000, {}, 4}, {false, 31'249, {38, {}}, 0}, {false, 10'000, {0, {}}, 0}, {false, 10'000, {}, 0}});
}

TEST(QuantiserGuard, FourMiddleFramesEndTheGuard) {
    // Both boundary sizes count as middle frames: 31,250 is not below the early end and 62,500 is
    // not an overshoot. The count goes 4, 3, 2, 1, 0, and the floor is lifted on the following
    // frame.
    run({{false, 70'000, {}, 4},
         {false, 31'250, {38, {}}, 3},
         {false, 62'500, {}, 2},
         {false, 40'000, {}, 1},
         {false, 40'000, {}, 0},
         {false, 40'000, {0, {}}, 0}});
}

TEST(QuantiserGuard, AnOvershootDuringTheGuardRestartsIt) {
    QuantiserGuard guard(bitrate);
    guard.limitsForFrame(false);
    EXPECT_TRUE(guard.measure(70'000));
    guard.limitsForFrame(false);
    EXPECT_FALSE(guard.measure(40'000));
    EXPECT_EQ(guard.guarded(), 3);
    // The count was down to 3; this overshoot sets it back to 4 instead of adding 4 more.
    EXPECT_TRUE(guard.measure(90'000));
    EXPECT_EQ(guard.guarded(), 4);
    EXPECT_FALSE(guard.pendingMinimumQP());  // the floor is already in place
    EXPECT_EQ(guard.guardedFrames(), 2);
}

TEST(QuantiserGuard, SharpRefreshCapsItselfAndLiftsTheCapAfter) {
    // The cap of 12 lasts for the sharp frame; the next one raises it to 51, and the third changes
    // nothing.
    run({{true, 0, {{}, 12}, 0}, {false, 10'000, {{}, 51}, 0}, {false, 10'000, {}, 0}});
}

TEST(QuantiserGuard, SharpRefreshEndsARunningOrPendingGuard) {
    // Pending: the overshoot's floor has not been applied yet.
    run({{false, 70'000, {}, 4}, {true, 0, {0, 12}, 0}, {false, 10'000, {{}, 51}, 0}});
    // Running.
    run({{false, 70'000, {}, 4}, {false, 40'000, {38, {}}, 3}, {true, 0, {0, 12}, 0}, {false, 10'000, {{}, 51}, 0}});
}

TEST(QuantiserGuard, SharpRefreshIsNotMeasuredHoweverLarge) {
    QuantiserGuard guard(bitrate);
    guard.limitsForFrame(true);
    guard.outputArrived(true);  // the encoder measures only normal frames
    EXPECT_EQ(guard.guarded(), 0);
    EXPECT_EQ(guard.guardedFrames(), 0);
}

}  // namespace
}  // namespace duvo
