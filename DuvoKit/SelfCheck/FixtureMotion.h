#pragma once

#include <cstdint>

// The fixture's motion: it moves for the first 2 s of every 6 s.
namespace duvo::FixtureMotion {

inline constexpr std::uint32_t period = 6'000;
inline constexpr std::uint32_t moving = 2'000;

bool isMoving(std::uint32_t milliseconds);
// The still part of each cycle, from 100 ms after the motion ends.
bool isFrozen(std::uint32_t milliseconds);

}  // namespace duvo::FixtureMotion
