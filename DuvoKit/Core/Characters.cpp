#include "DuvoKit/Core/Characters.h"

#include "DuvoKit/Core/CHandle.h"

#include <unicode/ubrk.h>
#include <unicode/utext.h>

namespace duvo::Characters {
namespace {

// Walks the character boundaries of UTF-8 text without copying it; calls `visit` with the
// byte offset of each boundary after the start until it returns false.
template <class Visit>
void boundaries(std::string_view utf8, Visit visit) {
    UErrorCode status = U_ZERO_ERROR;
    // The iterator reads through the text, so it is declared after it and closed first.
    const CHandle<UText, utext_close> text(
        utext_openUTF8(nullptr, utf8.data(), static_cast<int64_t>(utf8.size()), &status));
    const CHandle<UBreakIterator, ubrk_close> iterator(ubrk_open(UBRK_CHARACTER, "", nullptr, 0, &status));
    if (U_FAILURE(status)) return;
    ubrk_setUText(iterator.get(), text.get(), &status);
    if (U_FAILURE(status)) return;
    ubrk_first(iterator.get());
    for (int32_t end = ubrk_next(iterator.get()); end != UBRK_DONE; end = ubrk_next(iterator.get())) {
        if (!visit(static_cast<std::size_t>(end))) return;
    }
}

}  // namespace

std::size_t count(std::string_view utf8) {
    std::size_t n = 0;
    boundaries(utf8, [&](std::size_t) {
        ++n;
        return true;
    });
    return n;
}

std::string prefix(std::string_view utf8, std::size_t limit) {
    if (limit == 0) return {};
    std::size_t n = 0;
    std::size_t cut = utf8.size();
    boundaries(utf8, [&](std::size_t end) {
        if (++n == limit) {
            cut = end;
            return false;
        }
        return true;
    });
    return std::string(utf8.substr(0, cut));
}

}  // namespace duvo::Characters
