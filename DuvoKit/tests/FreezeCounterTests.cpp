#include "DuvoKit/Link/FreezeCounter.h"

#include <gtest/gtest.h>

#include <vector>

using namespace duvo;

// Each case: the gaps between pictures (seconds) after a first picture at 0, and the freezes
// and their summed length that follow.
TEST(FreezeCounter, AGapCountsWhenItIsThreeTimesTheAverageAndLongerBy150ms) {
    struct Case {
        const char* name;
        std::vector<double> gaps;
        int count;
        double duration;
    };
    const std::vector<double> steady(10, 1.0 / 60);
    auto then = [&](std::vector<double> tail) {
        std::vector<double> all = steady;
        all.insert(all.end(), tail.begin(), tail.end());
        return all;
    };
    const Case cases[] = {
        {"a steady stream", steady, 0, 0},
        {"a 200 ms gap at 60 fps", then({0.200}), 1, 0.200},
        // Three times the average (50 ms) but not 150 ms over it.
        {"a 100 ms gap at 60 fps", then({0.100}), 0, 0},
        {"two gaps", then({0.400, 1.0 / 60, 1.0 / 60, 0.300}), 2, 0.700},
        // At 5 fps a 400 ms gap is twice the average: slow, not frozen.
        {"a slow stream", {0.2, 0.2, 0.2, 0.2, 0.2, 0.2, 0.4}, 0, 0},
        // Too few gaps yet to know the stream's pace.
        {"the stream's start", {1.0 / 60, 1.0 / 60, 1.0}, 0, 0},
    };
    for (const auto& c : cases) {
        FreezeCounter counter;
        double time = 0;
        counter.frame(time);
        for (double gap : c.gaps) counter.frame(time += gap);
        EXPECT_EQ(counter.count(), c.count) << c.name;
        EXPECT_NEAR(counter.duration(), c.duration, 1e-9) << c.name;
    }
}
