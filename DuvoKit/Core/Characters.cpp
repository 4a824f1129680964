/*
 * Counts, cuts and cleans UTF-8 text by the character boundaries ICU finds. One walker hands the
 * end offset of each character to a callback, which can stop it early; counting, cutting and the
 * limits on names are all built on it. A name for display is first filtered and cut, then made
 * into one isolated line, and replaced by a fixed text if that line comes out empty.
 */
#include "DuvoKit/Core/Characters.h"

#include "DuvoKit/Core/CHandle.h"

#include "DuvoKit/Core/Utf8.h"

#include <unicode/ubrk.h>
#include <unicode/uchar.h>
#include <unicode/utext.h>

namespace duvo::Characters {
namespace {

// Walks the character boundaries of UTF-8 text without copying it; calls `visit` with the
// byte offset of each boundary after the start until it returns false.
template <class Visit>
void boundaries(std::string_view utf8, Visit visit) {
    // ICU calls do nothing once the status holds a failure, so one check after both opens covers
    // the two.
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
    // Stays at the full size when the text has fewer than `limit` characters, so the whole text is
    // returned.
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

std::string name(std::string_view utf8, std::size_t limit) {
    if (limit == 0) return {};
    std::string visible;
    // Filtering comes before the boundary walk because dropping a joiner changes where characters
    // begin and end.
    Utf8::forEach(Utf8::prefix(utf8, bytesRead), [&](const Utf8::Step& step) {
        if (step.codePoint == Utf8::Step::invalid ||
            !u_hasBinaryProperty(step.codePoint, UCHAR_DEFAULT_IGNORABLE_CODE_POINT)) {
            visible += step.bytes;
        }
    });
    std::string kept;
    std::size_t characters = 0, start = 0;
    boundaries(visible, [&](std::size_t end) {
        std::size_t codePoints = 0, marks = 0;
        Utf8::forEach(std::string_view(visible).substr(start, end - start), [&](const Utf8::Step& step) {
            // An invalid byte has no code point to look up; as unassigned it counts towards the
            // code points but not as a mark.
            const int type = step.codePoint == Utf8::Step::invalid ? int(U_UNASSIGNED) : int(u_charType(step.codePoint));
            const bool mark = type == U_NON_SPACING_MARK || type == U_ENCLOSING_MARK || type == U_COMBINING_SPACING_MARK;
            // This return skips one code point, not the rest of the character: a letter with five
            // marks keeps the letter and the first three.
            if (codePoints == codePointsPerCharacter || (mark && marks == marksPerCharacter)) return;
            ++codePoints;
            if (mark) ++marks;
            kept += step.bytes;
        });
        start = end;
        // Tested after the character is kept, so the walk stops with exactly `limit` kept; a limit
        // of 0 has to be handled before it.
        return ++characters < limit;
    });
    return kept;
}

std::string shownName(std::string_view utf8) {
    std::string line = isolatedLine(name(utf8, nameCharacters));
    return line.empty() ? isolatedLine(unnamed) : line;
}

std::string isolatedLine(std::string_view utf8) {
    std::string line;
    // A space is written only once something visible follows, so "\ta\n\nb " becomes "a b": the
    // tab finds the line still empty, the two breaks owe one space, and the last one is never
    // paid.
    bool spaceOwed = false;
    Utf8::forEach(utf8, [&](const Utf8::Step& step) {
        const UChar32 c = step.codePoint;
        if (c != Utf8::Step::invalid) {
            if (u_hasBinaryProperty(c, UCHAR_BIDI_CONTROL)) return;
            const auto type = u_charType(c);
            if (type == U_CONTROL_CHAR || type == U_LINE_SEPARATOR || type == U_PARAGRAPH_SEPARATOR ||
                u_isWhitespace(c)) {
                spaceOwed = !line.empty();
                return;
            }
        }
        if (spaceOwed) line += ' ';
        spaceOwed = false;
        line += c == Utf8::Step::invalid ? std::string_view("\xEF\xBF\xBD") : step.bytes;
    });
    // Returning before the isolates are added lets shownName recognise a name that shows nothing.
    if (line.empty()) return line;
    return "\u2068" + line + "\u2069";
}

}  // namespace duvo::Characters
