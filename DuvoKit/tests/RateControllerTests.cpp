/*
 * Drives a bit rate up and down from reports of loss and delay, between a lowest and a highest
 * value. The controller remembers the best round trip and a recent cut from one update to the
 * next, so the order and times of the calls matter.
 */
#include "DuvoKit/Link/RateController.h"

#include <gtest/gtest.h>

using namespace duvo;

TEST(RateController, StartsWithinItsBounds) {
    EXPECT_EQ(RateController(4'000'000, 30'000'000, 80'000'000).rate, 30'000'000);
    EXPECT_EQ(RateController(4'000'000, 90'000'000, 80'000'000).rate, 80'000'000);
    EXPECT_EQ(RateController(4'000'000, 1'000'000, 80'000'000).rate, 4'000'000);
}

TEST(RateController, ReactsToEachKindOfReport) {
    struct Case {
        double lost;
        std::optional<double> roundTrip;
        std::int64_t expected;
    };
    // Each case follows a first clean report at 10 ms that set the best round trip.
    const Case cases[] = {
        {0.00, 0.010, 32'400'000},  // clean: +8 %
        {0.05, 0.010, 30'000'000},  // some loss: hold
        {0.20, 0.010, 27'000'000},  // heavy loss: -10 % (half the loss)
        {0.00, 0.090, 25'500'000},  // queueing delay: -15 %
        {0.00, 0.019, 32'400'000},  // under twice the best: clean
        {0.00, std::nullopt, 32'400'000},
    };
    for (const auto& c : cases) {
        RateController controller(4'000'000, 30'000'000, 80'000'000);
        controller.update(0, 0.010, 0);
        // The first report may have moved the rate, so it is put back to the value the expected
        // results are worked out from.
        controller.rate = 30'000'000;
        EXPECT_EQ(controller.update(c.lost, c.roundTrip, 10), c.expected) << c.lost;
    }
}

TEST(RateController, NeverLeavesItsBounds) {
    RateController controller(4'000'000, 5'000'000, 6'000'000);
    for (int i = 0; i < 20; ++i) controller.update(0, 0.01, i * 3.0);
    EXPECT_EQ(controller.rate, 6'000'000);
    // A loss of 0.9 cuts 45 %: 6,000,000 would fall to 3,300,000, so the lower bound holds from
    // the first cut on.
    for (int i = 0; i < 20; ++i) controller.update(0.9, 0.01, 100 + i);
    EXPECT_EQ(controller.rate, 4'000'000);
}

TEST(RateController, WaitsAfterACutBeforeRaisingAgain) {
    RateController controller(1'000'000, 10'000'000, 80'000'000);
    controller.update(0.5, 0.01, 100);
    EXPECT_EQ(controller.rate, 7'500'000);
    EXPECT_EQ(controller.update(0, 0.01, 101), 7'500'000);
    // One second after the cut the rate was still held; two seconds after, it rises by 8 % from
    // 7,500,000.
    EXPECT_EQ(controller.update(0, 0.01, 102), 8'100'000);
}
