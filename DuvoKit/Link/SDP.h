#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// Session descriptions as the media transport makes and takes them.
namespace duvo::SDP {

// The longest remote session description accepted, in UTF-8 bytes.
constexpr std::size_t maximumLength = 65'536;

// Lifts the constrained High and constrained Baseline profiles from H.264 level 3.1 to 5.2,
// so that large windows may be sent at full frame rate. Plain, case-sensitive replacement.
std::string raisingH264Level(std::string_view description);

}  // namespace duvo::SDP
