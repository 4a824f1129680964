#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// The link-speed test a host runs over the signalling link right after it admits a viewer.
namespace duvo::LinkTest {

// Messages in one test, sent back to back with (index, count) = (0, 4) ... (3, 4).
constexpr std::int64_t messages = 4;
// The filler of each message, in characters (and UTF-8 bytes).
constexpr std::size_t fillerBytes = 900'000;

// `fillerBytes` times the letter "t".
std::string filler();

}  // namespace duvo::LinkTest
