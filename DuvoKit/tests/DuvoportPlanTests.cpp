/*
 * Checks the plan that splits a window into tiles and gives each tile its own delays, bend, spin
 * and flip for opening and closing. The numbers come from a repeatable random function, so exact
 * values can be pinned and two plans of the same size compare equal. The timing tests take their
 * moments from the plan's own delays and end times, and the arc test follows one tile between two
 * points.
 */
#include "DuvoKit/Windows/DuvoportPlan.h"

#include <gtest/gtest.h>

#include <cmath>

namespace duvo {
namespace {

TEST(DuvoportPlan, Random) {
    // The result is a 32-bit integer divided by 2^32 - 1, about 0.27467 here, so the range
    // includes both 0 and 1.
    EXPECT_DOUBLE_EQ(DuvoportPlan::random(0, 1), 1'179'680'230.0 / 4'294'967'295.0);
    EXPECT_NEAR(DuvoportPlan::random(1, 1), 0.2639963, 1e-7);
    EXPECT_NEAR(DuvoportPlan::random(0, 2), 0.9347403, 1e-7);
    // The index is taken modulo 2^32.
    EXPECT_EQ(DuvoportPlan::random(std::int64_t{1} << 32, 1), DuvoportPlan::random(0, 1));
}

TEST(DuvoportPlan, OneTileWindow) {
    const DuvoportPlan plan(10, 10, 12);
    ASSERT_EQ(plan.columns, 1);
    ASSERT_EQ(plan.rows, 1);
    ASSERT_EQ(plan.tiles.size(), 1u);
    const auto& t = plan.tiles[0];
    EXPECT_NEAR(t.flightDelay, 0.087692, 1e-6);
    EXPECT_NEAR(t.settleDelay, 0.134779, 1e-6);
    EXPECT_NEAR(t.closeDelay, 0.116464, 1e-6);
    EXPECT_NEAR(t.bend, -0.206443, 1e-6);
    EXPECT_NEAR(t.spin, -0.671761, 1e-6);
    EXPECT_NEAR(t.swirl, -1.999744, 1e-6);
    EXPECT_NEAR(t.swirlRadius, 0.097219, 1e-6);
    EXPECT_NEAR(t.flip, 2.431920, 1e-6);
    // This is 0.68 after the tile's flightDelay of 0.087692, and closeDone is 0.42 after its
    // closeDelay of 0.116464.
    EXPECT_NEAR(plan.openDone(0), 0.767692, 1e-6);
    EXPECT_NEAR(plan.closeDone(), 0.536464, 1e-6);
}

TEST(DuvoportPlan, Grid) {
    struct Case {
        double width, height, tile;
        int columns, rows;
    };
    // Counts round up, so 800 / 12 = 66.7 gives 67 rows, and they stay between 1 and 1024. Zero,
    // negative and NaN sizes give one tile along that axis, and a zero tile size gives a single
    // tile.
    const Case cases[] = {
        {1200, 800, 12, 100, 67}, {0, 0, 12, 1, 1}, {0, 30, 12, 1, 3}, {-5, 13, 12, 1, 2},
        {NAN, 24, 12, 1, 2},      {24, 24, 0, 1, 1}, {1e12, 12, 12, 1024, 1},
    };
    for (const auto& c : cases) {
        const DuvoportPlan plan(c.width, c.height, c.tile);
        EXPECT_EQ(plan.columns, c.columns) << c.width;
        EXPECT_EQ(plan.rows, c.rows) << c.height;
        EXPECT_EQ(plan.tiles.size(), static_cast<std::size_t>(c.columns * c.rows));
    }
    EXPECT_EQ(DuvoportPlan(1200, 800, 12), DuvoportPlan(1200, 800, 12));
}

TEST(DuvoportPlan, TilesStayInTheirRanges) {
    // This size gives 25 columns and 17 rows, so 425 tiles are checked.
    const DuvoportPlan plan(300, 200, 12);
    for (const auto& t : plan.tiles) {
        EXPECT_GE(t.flightDelay, 0);
        EXPECT_LE(t.flightDelay, 0.22);
        EXPECT_LE(t.settleDelay, 0.2);
        EXPECT_LE(t.closeDelay, 0.18);
        EXPECT_LE(std::fabs(t.bend), 0.35);
        EXPECT_LE(std::fabs(t.spin), 1);
        // A swirl turns either way but never by less than 1, so the lower bound applies to its
        // magnitude.
        EXPECT_GE(std::fabs(t.swirl), 1);
        EXPECT_LE(std::fabs(t.swirl), 2);
        EXPECT_GE(t.swirlRadius, 0.04);
        EXPECT_LE(t.swirlRadius, 0.14);
        EXPECT_GE(t.flip, 0.5);
        EXPECT_LE(t.flip, 2.5);
    }
}

TEST(DuvoportPlan, Timing) {
    // Input is clamped to 0 to 1. The curve is cubic at both ends: 4 * 0.25^3 = 0.0625, and 1 - 4
    // * 0.25^3 = 0.9375.
    const double eases[][2] = {{-1, 0}, {0, 0}, {0.5, 0.5}, {2, 1}, {0.25, 0.0625}, {0.75, 0.9375}};
    for (const auto& e : eases) EXPECT_DOUBLE_EQ(DuvoportPlan::ease(e[0]), e[1]) << e[0];

    const DuvoportPlan plan(10, 10, 12);
    const auto& t = plan.tiles[0];
    EXPECT_EQ(plan.flown(0, t.flightDelay - 0.01), 0);
    EXPECT_EQ(plan.flown(0, t.flightDelay + DuvoportPlan::flight), 1);
    // Without a settle start a tile never settles, however late it is.
    EXPECT_EQ(plan.settled(0, 100, std::nullopt), 0);
    EXPECT_EQ(plan.settled(0, plan.openDone(0.3), 0.3), 1);
    EXPECT_EQ(plan.left(0, plan.closeDone()), 1);
    EXPECT_EQ(plan.left(0, 0), 0);
}

TEST(DuvoportPlan, Arc) {
    const DuvoportPlan plan(10, 10, 12);
    const DuvoportPlan::Point a{10, 20};
    const DuvoportPlan::Point b{300, -40};
    // With no distance to cover, the bend must vanish too, or a tile at rest would drift.
    const auto still = plan.arc(0, a, a, 0.4);
    EXPECT_NEAR(still.x, a.x, 1e-12);
    EXPECT_NEAR(still.y, a.y, 1e-12);
    EXPECT_EQ(plan.arc(0, a, b, 0), a);
    const auto end = plan.arc(0, a, b, 1);
    EXPECT_NEAR(end.x, b.x, 1e-9);
    EXPECT_NEAR(end.y, b.y, 1e-9);
    // Halfway the path has left the straight line.
    const auto middle = plan.arc(0, a, b, 0.5);
    // The straight midpoint is (155, -10), so this measures how far the tile's bend carries it
    // from there.
    EXPECT_GT(std::hypot(middle.x - 155, middle.y + 10), 1);
}

}  // namespace
}  // namespace duvo
