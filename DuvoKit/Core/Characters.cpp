#include "DuvoKit/Core/Characters.h"

#include <unicode/ubrk.h>
#include <unicode/utext.h>

#include <memory>

namespace duvo::Characters {
namespace {

// Walks the character boundaries of UTF-8 text without copying it; calls `visit` with the
// byte offset of each boundary after the start until it returns false.
template <class Visit>
void boundaries(std::string_view utf8, Visit visit) {
    UErrorCode status = U_ZERO_ERROR;
    UText* text = utext_openUTF8(nullptr, utf8.data(), static_cast<int64_t>(utf8.size()), &status);
    std::unique_ptr<UText, decltype(&utext_close)> textGuard(text, utext_close);
    UBreakIterator* iterator = ubrk_open(UBRK_CHARACTER, "", nullptr, 0, &status);
    std::unique_ptr<UBreakIterator, decltype(&ubrk_close)> iteratorGuard(iterator, ubrk_close);
    if (U_FAILURE(status)) return;
    ubrk_setUText(iterator, text, &status);
    if (U_FAILURE(status)) return;
    ubrk_first(iterator);
    for (int32_t end = ubrk_next(iterator); end != UBRK_DONE; end = ubrk_next(iterator)) {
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
