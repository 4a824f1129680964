#pragma once

#include "DuvoKit/Link/LinkBudget.h"

#include <cstdint>
#include <optional>

namespace duvo {

// The host's own bit-rate controller for one media connection, fed by the viewer's receiver
// reports (loss and round-trip time), kept within the connection's bounds. It stands where a
// bandwidth estimator would: loss above 10 % cuts the rate by half the loss, a round trip
// that has grown well above the best one seen cuts it by 15 %, and a clean report (under 2 %
// loss, round trip near the best) raises it by 8 %, at most once per `holdAfterCut` seconds
// after a cut so that a queue has time to drain.
struct RateController {
    std::int64_t minimum = 4'000'000;
    std::int64_t maximum = 80'000'000;
    std::int64_t rate = 30'000'000;
    std::optional<double> bestRoundTrip;  // seconds
    std::optional<double> lastCut;        // seconds, the report time of the last cut

    static constexpr double holdAfterCut = 2.0;

    RateController(std::int64_t minimum, std::int64_t start, std::int64_t maximum);
    explicit RateController(const LinkBudget& budget);

    // One receiver report: the fraction of packets lost since the last (0 ... 1) and the
    // round-trip time in seconds, when known, at `now` seconds. Gives the new rate.
    std::int64_t update(double fractionLost, std::optional<double> roundTrip, double now);
};

}  // namespace duvo
