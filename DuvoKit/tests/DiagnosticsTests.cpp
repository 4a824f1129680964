/*
 * Checks the rolling diagnostics history, the scale worked out for a set of values, and the texts
 * made from single figures. A small helper builds samples that differ just in their time, so a
 * sample can still be recognised after older ones are dropped. The scale and text tests compare
 * exact results, including those for absent and non-finite input.
 */
#include "DuvoKit/SelfCheck/DiagnosticsHistory.h"
#include "DuvoKit/SelfCheck/Figures.h"

#include <gtest/gtest.h>

#include <cmath>

namespace duvo {
namespace {

DiagnosticsSample sample(double time) {
    return {time, 1.5, 60, 59, 40.0, 10.0, 30.0, 2.0, std::nullopt, 3.0, 0, std::nullopt};
}

TEST(DiagnosticsHistory, KeepsTheNewestMinute) {
    DiagnosticsHistory history;
    for (int i = 1; i <= 59; ++i) history.add(sample(i));
    EXPECT_EQ(history.samples.size(), 59u);
    EXPECT_EQ(history.samples.front().time, 1);
    history.add(sample(60));
    history.add(sample(61));
    ASSERT_EQ(history.samples.size(), 60u);
    // Of 61 samples added, 60 stay: index 0 holds time 2 and index 59 holds time 61.
    for (int i = 0; i < 60; ++i) EXPECT_EQ(history.samples[i].time, i + 2);
}

TEST(DiagnosticsSample, EqualityCountsAbsentOptionals) {
    EXPECT_EQ(sample(1), sample(1));
    auto other = sample(1);
    // An absent value and a measured zero must compare as different.
    other.jitterBuffer = 0.0;
    EXPECT_NE(sample(1), other);
}

TEST(DiagnosticsHistory, Scale) {
    struct Case {
        std::vector<double> values;
        double floor, step, top;
    };
    // The largest finite value is rounded up to a step and never falls below the floor: 12.2 with
    // step 5 gives 15, while 90 already fits and stays. NaN and infinity are skipped, and no
    // values or a zero step give the floor.
    const Case cases[] = {
        {{}, 5, 5, 5},
        {{12.2}, 5, 5, 15},
        {{30}, 25, 25, 50},
        {{90.0}, 90, 30, 90},
        {{3, 7.5, 1}, 0, 5, 10},
        {{NAN, 12, INFINITY}, 5, 5, 15},
        {{12}, 5, 0, 5},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(DiagnosticsHistory::scale(c.values, c.floor, c.step), c.top);
    }
}

TEST(Figures, Texts) {
    EXPECT_EQ(Figures::megabits(0), "0.0 Mbit/s");
    // The one-decimal form is chosen from the value before rounding, so 9.96 reads 10.0 while 10
    // reads 10.
    EXPECT_EQ(Figures::megabits(9.96), "10.0 Mbit/s");
    EXPECT_EQ(Figures::megabits(10), "10 Mbit/s");
    // Halves round away from zero, unlike printf, which would give 12 here.
    EXPECT_EQ(Figures::megabits(12.5), "13 Mbit/s");
    EXPECT_EQ(Figures::megabits(1e30), "1000000000000000019884624838656 Mbit/s");
    EXPECT_EQ(Figures::megabits(NAN), "\u2014");
    EXPECT_EQ(Figures::megabits(INFINITY), "\u2014");
    EXPECT_EQ(Figures::milliseconds(std::nullopt), "\u2014");
    EXPECT_EQ(Figures::milliseconds(0.4), "0 ms");
    EXPECT_EQ(Figures::milliseconds(2.5), "3 ms");
    // A small negative value must not print as minus zero.
    EXPECT_EQ(Figures::milliseconds(-0.4), "0 ms");
    EXPECT_EQ(Figures::milliseconds(-2.5), "-3 ms");
    EXPECT_EQ(Figures::milliseconds(-INFINITY), "\u2014");
}

}  // namespace
}  // namespace duvo
