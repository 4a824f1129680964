/*
 * Covers picking a percentile from unsorted values by nearest rank, and turning the text printed
 * by ping into a count of packets sent and a list of round-trip times. From those two a series
 * works out its loss and its own percentiles. Input that gives no usable answer yields an empty
 * optional.
 */
#include "DuvoKit/Core/Percentile.h"
#include "DuvoKit/Link/PingSeries.h"

#include <gtest/gtest.h>

#include <cmath>

namespace duvo {
namespace {

TEST(Percentile, NearestRank) {
    struct Case {
        std::vector<double> values;
        double p;
        std::optional<double> expected;
    };
    const std::vector<double> ten = {10, 9, 8, 7, 6, 5, 4, 3, 2, 1};
    // The rank is p times (count - 1), rounded: 0.95 of ten values gives 8.55, so index 9, the
    // largest. A p outside 0 to 1 is held at the nearer end, while NaN or an empty list gives no
    // value.
    const Case cases[] = {
        {{3, 1, 2}, 0.5, 2},
        {{3, 1, 2}, 0, 1},
        {{3, 1, 2}, 1, 3},
        {{}, 0.5, std::nullopt},
        {ten, 0.95, 10},
        {{4, 1, 3, 2}, 0.5, 3},  // round(1.5) = 2: the third smallest
        {{3, 1, 2}, 7, 3},
        {{3, 1, 2}, -1, 1},
        {{3, 1, 2}, NAN, std::nullopt},
        {{5}, 0.5, 5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.p);
        // Exact comparison works because the result is one of the given values, not a mix of two.
        EXPECT_EQ(Percentile::of(c.values, c.p), c.expected);
    }
}

TEST(Percentile, LeavesInputUnchanged) {
    const std::vector<double> values = {3, 1, 2};
    Percentile::of(values, 0.5);
    EXPECT_EQ(values, (std::vector<double>{3, 1, 2}));
}

TEST(PingSeries, ReadsSummaryAndReplies) {
    const std::string output =
        "PING 127.0.0.1 (127.0.0.1): 56 data bytes\n"
        "64 bytes from 127.0.0.1: icmp_seq=0 ttl=64 time=12.5 ms\n"
        "\n"
        "64 bytes from 127.0.0.1: icmp_seq=1 ttl=64 time=13.1 ms\n"
        "64 bytes from 127.0.0.1: icmp_seq=2 ttl=64 time=40.0 ms\n"
        "--- 127.0.0.1 ping statistics ---\n"
        "4 packets transmitted, 3 packets received, 25.0% packet loss\n"
        "round-trip min/avg/max/stddev = 12.5/21.9/40.0/12.9 ms\n";
    const auto series = PingSeries::parse(output);
    ASSERT_TRUE(series);
    EXPECT_EQ(series->sent, 4);
    EXPECT_EQ(series->roundTrips, (std::vector<double>{12.5, 13.1, 40.0}));
    // Four sent and three reply times give 1 - 3/4.
    EXPECT_DOUBLE_EQ(series->loss(), 0.25);
    EXPECT_EQ(series->percentile(0.5), 13.1);
}

TEST(PingSeries, Refusals) {
    // No summary line, nothing sent, a negative count, a count that is no number, and no text.
    const char* outputs[] = {
        "64 bytes from 127.0.0.1: icmp_seq=0 ttl=64 time=12.5 ms\n",
        "0 packets transmitted, 0 packets received\n",
        "-3 packets transmitted\n",
        "many packets transmitted\n",
        "",
    };
    for (const char* output : outputs) {
        SCOPED_TRACE(output);
        EXPECT_EQ(PingSeries::parse(output), std::nullopt);
    }
}

TEST(PingSeries, OddReplyLines) {
    // Lines a, b and c hold no readable number and add nothing. Line d counts once, with its first
    // time, and line e needs no space before the unit.
    const auto series = PingSeries::parse(
        "a time=<1 ms\n"
        "b time=1.2.3 ms\n"
        "c time=. ms\n"
        "d time=7 ms time=9 ms\n"
        "  2   packets transmitted\n"
        "1 packets transmitted\n"
        "e time=0.25ms\n");
    ASSERT_TRUE(series);
    EXPECT_EQ(series->sent, 1);  // the later summary line wins
    EXPECT_EQ(series->roundTrips, (std::vector<double>{7, 0.25}));
    // Two replies to one packet sent give 1 - 2/1; the result is not held at zero.
    EXPECT_DOUBLE_EQ(series->loss(), -1.0);
}

}  // namespace
}  // namespace duvo
