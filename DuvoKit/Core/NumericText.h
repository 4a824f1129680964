#pragma once

#include <compare>
#include <string_view>

namespace duvo {

// Compares version texts the way people read them: runs of ASCII digits compare by their value
// ("1.10" is greater than "1.9", "007" equals "7"), every other character as it is.
std::strong_ordering compareNumerically(std::string_view a, std::string_view b);

}  // namespace duvo
