#pragma once

#include <cstdint>

namespace duvo {

// The host's bit-rate bounds for the media of one viewer, in bit/s.
struct LinkBudget {
    std::int64_t minimum = 0;
    std::int64_t start = 0;
    std::int64_t maximum = 0;

    // Before any measurement, and for every audio link.
    static const LinkBudget unmeasured;
    // The default upper bound on the minimum.
    static constexpr std::int64_t floorCap = 60'000'000;

    // From the rate the viewer measured (Mbit/s). The rate comes from the other machine: any
    // value, even one that is not a number, gives bounds within 4 and 80 Mbit/s.
    static LinkBudget measured(double megabitsPerSecond, std::int64_t floorCap = LinkBudget::floorCap);

    friend bool operator==(const LinkBudget&, const LinkBudget&) = default;
};

inline constexpr LinkBudget LinkBudget::unmeasured{4'000'000, 30'000'000, 80'000'000};

}  // namespace duvo
