/*
 * Checks the rules for window sizes, window placement and size comparison, and a counter of
 * consecutive sightings. Most of the tests compare static functions with expected results, one
 * independent case at a time. Only the OffStageWatch test carries state from row to row, so the
 * order of its rows matters.
 */
#include "DuvoKit/Windows/OffStageWatch.h"
#include "DuvoKit/Windows/RemoteSize.h"
#include "DuvoKit/Windows/StageMatch.h"
#include "DuvoKit/Windows/StagePlan.h"

#include <gtest/gtest.h>

#include <limits>

namespace duvo {
namespace {

TEST(RemoteSize, AnySizeFromTheOtherMachineFitsTheScreensOrIsRefused) {
    const double inf = std::numeric_limits<double>::infinity(), nan = std::numeric_limits<double>::quiet_NaN();
    const Size screens{2560, 1440};
    // Each side is rounded and limited by itself, without keeping the proportions: 3e9 x 200
    // becomes 2560 x 200. A positive side that would round to 0 becomes 1, while a zero, negative
    // or non-finite side refuses the whole size.
    const std::pair<Size, std::optional<Size>> cases[] = {
        {{800, 600}, Size{800, 600}},
        {{800.4, 599.6}, Size{800, 600}},
        {{0.3, 0.3}, Size{1, 1}},
        {{1e10, 1e10}, Size{2560, 1440}},
        {{40000, 30000}, Size{2560, 1440}},
        {{3e9, 200}, Size{2560, 200}},
        {{0, 600}, std::nullopt},
        {{800, -1}, std::nullopt},
        {{-1e10, -1e10}, std::nullopt},
        {{inf, 600}, std::nullopt},
        {{800, nan}, std::nullopt},
    };
    for (const auto& [remote, fitted] : cases) {
        EXPECT_EQ(RemoteSize::fitted(remote, screens), fitted) << remote.width << " x " << remote.height;
    }
    // Without known room the window server's own limit holds.
    EXPECT_EQ(RemoteSize::fitted({1e10, 5}, {0, nan}), (Size{RemoteSize::largestSide, 5}));
    // The limit also holds when the known room is larger than it.
    EXPECT_EQ(RemoteSize::fitted({1e10, 1e10}, {1e6, 1e6}), (Size{RemoteSize::largestSide, RemoteSize::largestSide}));
}

TEST(StagePlan, DisplayHoldsTheWindowWithItsMargins) {
    // The display is the window plus 320 by 160, but at least 1600 x 1000. 1500 x 900 gives 1820 x
    // 1060, while 800 x 600 would give 1120 x 760 and is raised to the minimum.
    const std::pair<Size, Size> cases[] = {
        {{800, 600}, {1600, 1000}},
        {{1500, 900}, {1820, 1060}},
        {{1280, 840}, {1600, 1000}},
        {{1281, 841}, {1601, 1001}},
    };
    for (const auto& [window, display] : cases) EXPECT_EQ(StagePlan::displaySize(window), display) << window.width;
}

TEST(StagePlan, OriginCentresTheWindowRoundingHalvesAway) {
    struct Case {
        Size window;
        Rect display;
        Point origin;
    };
    // Half the spare room is added to the display's origin before rounding. In the fourth row
    // -1000 + 400.5 = -599.5 gives -600; rounding 400.5 first would give -599.
    const Case cases[] = {
        {{800, 600}, {{1000, 0}, {1600, 1000}}, {1400, 200}},
        {{800, 600}, {{1000, 0}, {1601, 1000}}, {1401, 200}},
        {{800, 601}, {{0, 0}, {1600, 1000}}, {400, 200}},      // 199.5 → 200
        {{800, 600}, {{-1000, -1}, {1601, 1000}}, {-600, 199}}, // −599.5 → −600
        {{2000, 1200}, {{0, 0}, {1600, 1000}}, {-200, -100}},   // larger than the display
    };
    for (const auto& c : cases) EXPECT_EQ(StagePlan::origin(c.window, c.display), c.origin) << c.window.width;
}

TEST(StagePlan, GraceOnlyForADroppedConnection) {
    EXPECT_EQ(StagePlan::grace(true), 20);
    EXPECT_EQ(StagePlan::grace(false), 0);
}

TEST(StageMatch, OffStageWhenSizesDifferByMoreThanTwoPoints) {
    struct Case {
        Size listed, own;
        bool offStage;
    };
    // An own size with a side of zero or less never counts as off stage, however far the sizes
    // differ. Otherwise a gap above 2 on one side is enough: 1002 against 1000 passes, 1003 does
    // not.
    const Case cases[] = {
        {{1000, 700}, {0, 0}, false},  {{200, 100}, {-1, 700}, false},   {{1000, 700}, {1002, 698}, false},
        {{1000, 700}, {1003, 700}, true}, {{1000, 700}, {1000, 697}, true}, {{300, 200}, {1000, 700}, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(StageMatch::isOffStage(c.listed, c.own), c.offStage) << c.own.width << "x" << c.own.height;
    }
}

TEST(OffStageWatch, ReportsAtTheSecondConsecutiveCheckOnly) {
    using Ids = std::set<std::uint32_t>;
    const std::pair<Ids, Ids> rounds[] = {
        {{7}, {}}, {{7}, {7}}, {{7}, {}}, {{7}, {}},
        {{}, {}},  {{7}, {}},  {{7, 8}, {7}}, {{8}, {8}},
    };
    // One watch runs through all the rounds. An id is due when its count reaches 2, not at 3 or 4,
    // and a round without it starts the count again, so 7 is due a second time in the seventh
    // round.
    OffStageWatch watch;
    int round = 0;
    for (const auto& [seen, due] : rounds) EXPECT_EQ(watch.check(seen), due) << "round " << round++;
    EXPECT_EQ(watch.seen(), (std::map<std::uint32_t, int>{{8, 2}}));
}

}  // namespace
}  // namespace duvo
