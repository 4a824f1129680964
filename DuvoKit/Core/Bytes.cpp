/*
 * Turns bytes into Base64 text and back, treating three bytes as one 24-bit number made of four
 * 6-bit indices. encode looks the indices up in the alphabet; decode goes through a table inverted
 * from that same alphabet at compile time, so the two directions cannot drift apart. decode gives
 * up at the first broken rule and drops what it has built, while empty input gives empty output
 * both ways.
 */
#include "DuvoKit/Core/Bytes.h"

#include <array>

namespace duvo::Base64 {
namespace {

constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Characters outside the alphabet map to -1, not 0, because 0 is the value of 'A'.
constexpr std::array<std::int8_t, 256> makeReverse() {
    std::array<std::int8_t, 256> table{};
    for (auto& entry : table) entry = -1;
    for (int i = 0; i < 64; ++i) table[static_cast<unsigned char>(alphabet[i])] = static_cast<std::int8_t>(i);
    return table;
}
constexpr auto reverse = makeReverse();

}  // namespace

std::string encode(const std::uint8_t* data, std::size_t size) {
    std::string out;
    out.reserve((size + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= size; i += 3) {
        // For the bytes of "Man", n is 0x4D616E and the indices 19, 22, 5 and 46 give "TWFu".
        std::uint32_t n = (data[i] << 16) | (data[i + 1] << 8) | data[i + 2];
        out += alphabet[(n >> 18) & 63];
        out += alphabet[(n >> 12) & 63];
        out += alphabet[(n >> 6) & 63];
        out += alphabet[n & 63];
    }
    if (size - i == 1) {
        std::uint32_t n = data[i] << 16;
        out += alphabet[(n >> 18) & 63];
        out += alphabet[(n >> 12) & 63];
        out += "==";
    } else if (size - i == 2) {
        std::uint32_t n = (data[i] << 16) | (data[i + 1] << 8);
        out += alphabet[(n >> 18) & 63];
        out += alphabet[(n >> 12) & 63];
        out += alphabet[(n >> 6) & 63];
        out += '=';
    }
    return out;
}

std::optional<Bytes> decode(std::string_view text) {
    if (text.size() % 4 != 0) return std::nullopt;
    Bytes out;
    out.reserve(text.size() / 4 * 3);
    for (std::size_t i = 0; i < text.size(); i += 4) {
        const bool last = i + 4 == text.size();
        int padding = 0;
        std::uint32_t n = 0;
        for (int j = 0; j < 4; ++j) {
            const unsigned char c = static_cast<unsigned char>(text[i + j]);
            if (c == '=') {
                // Padding only in the last two places of the last quantum, and nothing after it.
                if (!last || j < 2) return std::nullopt;
                ++padding;
                // The shift stands in for six absent bits, so the real bytes sit where a full
                // group has them: "TQ==" ends as 0x4D0000, with its one byte on top.
                n <<= 6;
                continue;
            }
            if (padding > 0 || reverse[c] < 0) return std::nullopt;
            n = (n << 6) | static_cast<std::uint32_t>(reverse[c]);
        }
        // The bits under the padding must be zero: otherwise two texts would read as the same
        // bytes, and the one we write back would not be the one we read.
        if ((padding == 2 && (n & 0xFFFF) != 0) || (padding == 1 && (n & 0xFF) != 0)) return std::nullopt;
        out.push_back(static_cast<std::uint8_t>(n >> 16));
        if (padding < 2) out.push_back(static_cast<std::uint8_t>(n >> 8));
        if (padding < 1) out.push_back(static_cast<std::uint8_t>(n));
    }
    return out;
}

}  // namespace duvo::Base64
