/*
 * Turns each receiver report into at most one multiplicative step of the rate, checking loss
 * first, then delay, then whether a raise is due.
 */
#include "DuvoKit/Link/RateController.h"

#include <algorithm>
#include <cmath>

namespace duvo {

// A maximum below the minimum is lifted to it, since std::clamp needs its bounds in order.
RateController::RateController(std::int64_t minimum, std::int64_t start, std::int64_t maximum)
    : minimum(minimum), maximum(std::max(minimum, maximum)), rate(std::clamp(start, minimum, std::max(minimum, maximum))) {}

RateController::RateController(const LinkBudget& budget) : RateController(budget.minimum, budget.start, budget.maximum) {}

std::int64_t RateController::update(double fractionLost, std::optional<double> roundTrip, double now) {
    // NaN would pass through std::clamp unchanged, so it counts as no loss.
    if (!std::isfinite(fractionLost)) fractionLost = 0;
    fractionLost = std::clamp(fractionLost, 0.0, 1.0);
    bool delayed = false;
    if (roundTrip && std::isfinite(*roundTrip) && *roundTrip >= 0) {
        // Updated before the comparison, so the first known round trip is its own best and never
        // counts as delayed.
        if (!bestRoundTrip || *roundTrip < *bestRoundTrip) bestRoundTrip = *roundTrip;
        // A queue is building when the round trip is both twice and 50 ms above the best.
        delayed = *roundTrip > 2 * *bestRoundTrip && *roundTrip > *bestRoundTrip + 0.05;
    }
    double next = double(rate);
    if (fractionLost > 0.10) {
        // A loss of 0.2 multiplies by 0.9, taking 30 Mbit/s to 27.
        next *= 1.0 - 0.5 * fractionLost;
        lastCut = now;
    } else if (delayed) {
        next *= 0.85;
        lastCut = now;
    } else if (fractionLost < 0.02 && (!lastCut || now - *lastCut >= holdAfterCut)) {
        next *= 1.08;
    }
    rate = std::clamp(std::int64_t(std::llround(next)), minimum, maximum);
    return rate;
}

}  // namespace duvo
