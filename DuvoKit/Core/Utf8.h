#pragma once

#include <cstdint>
#include <string_view>

// UTF-8 read one code point at a time. Well-formed means what the Unicode standard says:
// no overlong forms, no surrogates, nothing past U+10FFFF, no sequence cut short.
namespace duvo::Utf8 {

// The code point at the start of the text with its bytes, or, when no well-formed sequence
// starts there, the first byte alone with the value `invalid`.
struct Step {
    static constexpr std::int32_t invalid = -1;
    std::string_view bytes;
    std::int32_t codePoint = invalid;
};

// The first step of the text; the text must not be empty.
Step first(std::string_view text);

// Calls `visit(Step)` for every code point of the text in order, and for every byte that does
// not start a well-formed sequence on its own, so the steps' bytes together are the text.
template <class Visit>
void forEach(std::string_view text, Visit visit) {
    while (!text.empty()) {
        const Step step = first(text);
        text.remove_prefix(step.bytes.size());
        visit(step);
    }
}

// The longest start of the text of at most `limit` bytes that ends on a code point's edge.
std::string_view prefix(std::string_view text, std::size_t limit);

}  // namespace duvo::Utf8
