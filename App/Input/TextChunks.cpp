/*
 * Decodes the text once, code point by code point, and fills the last piece until the next one
 * would overflow it.
 */
#include "App/Input/TextChunks.h"

#include "DuvoKit/Core/Utf8.h"

namespace duvo::TextChunks {

std::vector<std::vector<char32_t>> split(std::string_view utf8, std::size_t limit) {
    std::vector<std::vector<char32_t>> chunks;
    std::size_t filled = 0;
    Utf8::forEach(utf8, [&](const Utf8::Step& step) {
        const char32_t codePoint = step.codePoint == Utf8::Step::invalid ? U'\uFFFD' : char32_t(step.codePoint);
        const std::size_t size = unitsOf(codePoint);
        // With 19 of 20 units filled, a two-unit emoji starts a new piece; a limit of 0 still
        // gives each code point its own.
        if (chunks.empty() || filled + size > limit) {
            chunks.emplace_back();
            filled = 0;
        }
        chunks.back().push_back(codePoint);
        filled += size;
    });
    return chunks;
}

}  // namespace duvo::TextChunks
