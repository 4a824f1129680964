/*
 * Packs two counters and a text hash into one 32-bit word and back.
 */
#include "DuvoKit/SelfCheck/FixtureKeyState.h"

namespace duvo {

FixtureKeyState FixtureKeyState::decode(std::uint32_t encoded) {
    // 0x02050ABC gives increments 2, keys 5 and textHash 0x0ABC.
    return {static_cast<std::uint8_t>(encoded >> 24), static_cast<std::uint8_t>(encoded >> 16),
            static_cast<std::uint16_t>(encoded)};
}

std::uint32_t FixtureKeyState::encoded() const {
    return static_cast<std::uint32_t>(increments) << 24 | static_cast<std::uint32_t>(keys) << 16 | textHash;
}

std::uint16_t FixtureKeyState::hash(std::string_view text) {
    std::uint32_t h = 2'166'136'261u;
    for (const char c : text) {
        // The cast stops a negative char from sign-extending into the upper bits of h.
        h ^= static_cast<unsigned char>(c);
        h *= 16'777'619u;
    }
    return static_cast<std::uint16_t>(h ^ (h >> 16));
}

}  // namespace duvo
