#include "DuvoKit/SelfCheck/FixtureScrollState.h"

#include <algorithm>
#include <limits>

namespace duvo {

FixtureScrollState FixtureScrollState::decode(std::uint32_t encoded) {
    return {static_cast<std::int64_t>(encoded >> 16) - bias, static_cast<std::uint8_t>(encoded >> 8),
            static_cast<std::uint8_t>(encoded)};
}

std::uint32_t FixtureScrollState::encoded() const {
    // Clamp before adding the bias so that no offset can overflow.
    const std::int64_t biased = std::clamp<std::int64_t>(offset, -bias, 65'535 - bias) + bias;
    return static_cast<std::uint32_t>(biased) << 16 | static_cast<std::uint32_t>(gestureEvents) << 8 | momentumEvents;
}

}  // namespace duvo
