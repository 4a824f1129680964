#pragma once

#include <cstdint>

// The mark the host writes into every input event it injects, so that its own events can be
// told apart from a person's.
namespace duvo::DuvoTag {

// The event field that holds the event source's user data.
constexpr std::uint32_t field = 42;
// "DUVO" in character codes, first letter in the most significant byte.
constexpr std::int64_t value = 0x4455564F;

}  // namespace duvo::DuvoTag
