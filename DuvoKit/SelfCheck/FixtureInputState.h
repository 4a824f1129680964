#pragma once

#include <cstdint>

namespace duvo {

// The fixture's pointer counters, carried in barcode row 1: one byte each, hovers lowest.
struct FixtureInputState {
    std::uint8_t hovers = 0;
    std::uint8_t scrolls = 0;
    std::uint8_t doubleClicks = 0;
    std::uint8_t tripleClicks = 0;

    static FixtureInputState decode(std::uint32_t encoded);
    std::uint32_t encoded() const;

    friend bool operator==(const FixtureInputState&, const FixtureInputState&) = default;
};

}  // namespace duvo
