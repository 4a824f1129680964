#pragma once

#include <cstdint>
#include <string_view>

namespace duvo {

// The fixture's keyboard counters and a hash of the text typed so far, carried in barcode row 2.
struct FixtureKeyState {
    std::uint8_t increments = 0;
    std::uint8_t keys = 0;
    std::uint16_t textHash = 0;

    static FixtureKeyState decode(std::uint32_t encoded);
    std::uint32_t encoded() const;

    // 32-bit FNV-1a of the UTF-8 bytes, folded to 16 bits.
    static std::uint16_t hash(std::string_view text);

    friend bool operator==(const FixtureKeyState&, const FixtureKeyState&) = default;
};

}  // namespace duvo
