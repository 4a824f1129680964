#pragma once

#include "DuvoPlatform/Video/VideoFrame.h"

#include <cstdint>
#include <optional>

// Reads the fixture application's marks back from a captured BGRA frame through its luma
// (0.114 B + 0.587 G + 0.299 R). The scale is the frame's pixel height over the window's height
// in points. Every unreadable case (an empty frame, a height of 0 or less, a row outside the
// frame or not decodable) answers nothing.
namespace duvo::FixtureProbe {

// Barcode row 0: the low 32 bits of the fixture's draw time in milliseconds.
std::optional<std::uint32_t> drawnMilliseconds(const VideoFrame& frame, double windowHeight);

// The sharpness measure over the fixture's band of fine detail.
std::optional<double> sharpness(const VideoFrame& frame, double windowHeight);

}  // namespace duvo::FixtureProbe
