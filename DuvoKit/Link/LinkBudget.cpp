#include "DuvoKit/Link/LinkBudget.h"

#include <algorithm>
#include <limits>

namespace duvo {

namespace {
constexpr std::int64_t lowest = 4'000'000;
constexpr std::int64_t highest = 80'000'000;
}  // namespace

LinkBudget LinkBudget::measured(double megabitsPerSecond, std::int64_t floorCap) {
    // Held within the 64-bit range before the conversion to whole bits: 1e300 Mbit/s is merely
    // fast, and a rate that is not a number is no rate at all.
    const double bits = megabitsPerSecond * 1'000'000;
    std::int64_t m = 0;
    if (bits >= 9'223'372'036'854'775'808.0) {
        m = std::numeric_limits<std::int64_t>::max();
    } else if (bits > 0) {
        m = static_cast<std::int64_t>(bits);
    }

    LinkBudget budget;
    budget.maximum = std::clamp(m, lowest, highest);
    budget.minimum = std::min(std::max(std::min(m / 4, floorCap), lowest), budget.maximum);
    budget.start = std::min(std::max(m / 2, budget.minimum), budget.maximum);
    return budget;
}

}  // namespace duvo
