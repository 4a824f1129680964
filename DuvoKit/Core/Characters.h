#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// Text counted and cut as a person sees it: by user-perceived characters (extended grapheme
// clusters), so a letter with its combining marks or a joined emoji is never split.
namespace duvo::Characters {

std::size_t count(std::string_view utf8);

// The first `limit` characters of the text, or the whole text when it is not longer.
std::string prefix(std::string_view utf8, std::size_t limit);

// A name or model from the other machine as it is kept and compared here: characters that
// draw nothing (default-ignorable code points: zero-width spaces and joiners, variation
// selectors, invisible operators, …) are dropped, so a name cannot be invisible or pass for
// another by them; each character keeps at most `marksPerCharacter` combining marks and
// `codePointsPerCharacter` code points, so none can grow without end; and the first `limit`
// characters remain. Only the first `bytesRead` bytes are read. Joined emoji fall apart into
// their pieces.
inline constexpr std::size_t marksPerCharacter = 3;
inline constexpr std::size_t codePointsPerCharacter = 8;
inline constexpr std::size_t bytesRead = 16 * 1024;
std::string name(std::string_view utf8, std::size_t limit);
// How many characters of a name or model from the other machine are kept.
inline constexpr std::size_t nameCharacters = 80;

// What a name from the other machine is shown as when nothing of it would show.
inline constexpr std::string_view unnamed = "Unnamed Mac";
// A name from the other machine as it is drawn here: kept as name() keeps it, then made one
// isolated line (isolatedLine); a name of which nothing would show reads as `unnamed`. Two
// names that a person cannot tell apart give the same text, letter case and compatibility
// forms aside.
std::string shownName(std::string_view utf8);

// A name or title from the other machine as it may be drawn here: one line that cannot
// reorder or break the text around it. Line and paragraph breaks, tabs and other controls
// become one space each (runs of them one space, none at either end), bidirectional
// formatting characters are dropped, bytes that are not UTF-8 become U+FFFD, and the rest is
// wrapped in FIRST STRONG ISOLATE … POP DIRECTIONAL ISOLATE. Empty text stays empty.
std::string isolatedLine(std::string_view utf8);

}  // namespace duvo::Characters
