#pragma once

#include "DuvoKit/Core/Geometry.h"

#include <optional>

// A window size the other machine sent (a window list, a `resized` answer, a resize request),
// made fit to give a window here. Any number arrives: a window server takes sizes as 16-bit
// integers, and 1e10 or 3e9 would abort inside it or wrap to nothing.
namespace duvo::RemoteSize {

// X keeps a window's width and height in 16 bits, signed in places.
inline constexpr double largestSide = 32'767;

// The size, each side rounded and held to at most what `room` has (the local screens, or
// what the window may take there) and to `largestSide`; nothing when a side is not a
// positive finite number.
std::optional<Size> fitted(Size size, Size room);

}  // namespace duvo::RemoteSize
