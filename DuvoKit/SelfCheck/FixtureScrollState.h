#pragma once

#include <cstdint>

namespace duvo {

// The fixture's scroll offset and event counters, carried in barcode row 3. The offset travels
// with a bias of 20,000 in 16 bits, so offsets from −20,000 to 45,535 survive the round trip
// and others come back clamped.
struct FixtureScrollState {
    static constexpr std::int64_t bias = 20'000;

    std::int64_t offset = 0;
    std::uint8_t gestureEvents = 0;
    std::uint8_t momentumEvents = 0;

    static FixtureScrollState decode(std::uint32_t encoded);
    std::uint32_t encoded() const;

    friend bool operator==(const FixtureScrollState&, const FixtureScrollState&) = default;
};

}  // namespace duvo
