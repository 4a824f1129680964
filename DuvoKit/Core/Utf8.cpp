#include "DuvoKit/Core/Utf8.h"

#include <unicode/utf8.h>

#include <algorithm>

namespace duvo::Utf8 {

Step first(std::string_view text) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    // ICU's offsets are 32-bit; no sequence is longer than four bytes, so that is all it needs.
    const auto length = static_cast<std::int32_t>(std::min<std::size_t>(text.size(), 4));
    std::int32_t end = 0;
    UChar32 codePoint = 0;
    U8_NEXT(bytes, end, length, codePoint);
    // ICU steps over a whole ill-formed run at once; only its first byte is taken, so each
    // bad byte is reported on its own and a good sequence right after it is still seen.
    if (codePoint < 0) return Step{text.substr(0, 1), Step::invalid};
    return Step{text.substr(0, static_cast<std::size_t>(end)), codePoint};
}

std::string_view prefix(std::string_view text, std::size_t limit) {
    if (text.size() <= limit) return text;
    std::size_t cut = limit;
    // Back over continuation bytes to the lead byte of the sequence that would be split.
    while (cut > 0 && U8_IS_TRAIL(static_cast<std::uint8_t>(text[cut]))) --cut;
    return text.substr(0, cut);
}

}  // namespace duvo::Utf8
