#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

// Typed text goes to the window a piece at a time: each piece is one round of binding its
// characters to spare keys. A piece holds at most 20 UTF-16 units (the length of a text event
// on the other Mac) and never half of a surrogate pair.
namespace duvo::TextChunks {

constexpr std::size_t units = 20;

// The text's code points in pieces; bytes that are not UTF-8 stand as U+FFFD.
std::vector<std::vector<char32_t>> split(std::string_view utf8, std::size_t limit = units);

// UTF-16 units of one code point.
constexpr std::size_t unitsOf(char32_t codePoint) { return codePoint > 0xFFFF ? 2 : 1; }

}  // namespace duvo::TextChunks
