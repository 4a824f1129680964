/*
 * Packs four counters into one 32-bit word and unpacks them; both directions must keep the same
 * byte order.
 */
#include "DuvoKit/SelfCheck/FixtureInputState.h"

namespace duvo {

FixtureInputState FixtureInputState::decode(std::uint32_t encoded) {
    // 0x04030201 gives hovers 1, scrolls 2, doubleClicks 3 and tripleClicks 4.
    return {static_cast<std::uint8_t>(encoded), static_cast<std::uint8_t>(encoded >> 8),
            static_cast<std::uint8_t>(encoded >> 16), static_cast<std::uint8_t>(encoded >> 24)};
}

std::uint32_t FixtureInputState::encoded() const {
    return hovers | static_cast<std::uint32_t>(scrolls) << 8 | static_cast<std::uint32_t>(doubleClicks) << 16 |
           static_cast<std::uint32_t>(tripleClicks) << 24;
}

}  // namespace duvo
