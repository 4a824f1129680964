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

}  // namespace duvo::Characters
