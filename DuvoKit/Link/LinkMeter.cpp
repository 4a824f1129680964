/*
 * Adds up messages and bytes as a link test arrives, and works out the rate when the message with
 * the final index comes in.
 */
#include "DuvoKit/Link/LinkMeter.h"

#include <limits>

namespace duvo {

namespace {

// The index and count come from the host: sums saturate rather than overflow.
std::int64_t saturatingAdd(std::int64_t a, std::int64_t b) {
    std::int64_t sum = 0;
    if (!__builtin_add_overflow(a, b, &sum)) return sum;
    // Only two numbers of the same sign can overflow, so the sign of b tells which end was passed.
    return b > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
}

}  // namespace

std::optional<double> LinkMeter::add(std::int64_t index, std::int64_t count, std::int64_t bytes, double time) {
    received_ = saturatingAdd(received_, 1);
    if (index != 0 && first_) {
        bytesAfterFirst_ = saturatingAdd(bytesAfterFirst_, bytes);
        last_ = time;
    } else {
        first_ = time;
    }

    // The lowest 64-bit value is ruled out first, because count - 1 would overflow.
    const bool isLast = count != std::numeric_limits<std::int64_t>::min() && index == count - 1;
    if (!isLast) return std::nullopt;

    std::optional<double> rate;
    if (received_ == count && last_ && *first_ < *last_) {
        // Three messages of 900,000 bytes within 0.27 s of the first give 80 Mbit/s.
        rate = static_cast<double>(bytesAfterFirst_) * 8 / (*last_ - *first_) / 1'000'000;
    }
    *this = LinkMeter();
    return rate;
}

}  // namespace duvo
