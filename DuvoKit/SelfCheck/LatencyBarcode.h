#pragma once

#include "DuvoKit/Core/Geometry.h"

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace duvo {

// The fixture window's barcode rows: 34 cells each (a bright and a dark reference cell, then
// 32 bits, most significant first), row 0 lowest. Row 0 carries the low 32 bits of the draw
// time in milliseconds, rows 1 to 3 the fixture's input counters.
namespace LatencyBarcode {

inline constexpr int bits = 32;
inline constexpr int cells = 34;
inline constexpr double cellWidth = 6;
inline constexpr double cellHeight = 8;
inline constexpr double left = 32;
inline constexpr double bottom = 6;
inline constexpr double rowSpacing = 10;

// Luma (0 ... 255) of the image pixel at (x, y) from the top-left; only called inside the image.
using LumaReader = std::function<double(int x, int y)>;

std::array<bool, cells> pattern(std::uint32_t milliseconds);

// The cell's centre in window points from the top-left.
Point centre(int cell, int row, double windowHeight);

// Reads one row from an image of width × height pixels at `scale` pixels per point. No value
// when any cell lies outside the image (or the inputs are not finite) or the row does not decode.
std::optional<std::uint32_t> read(int row, double windowHeight, double scale, int width, int height,
                                  const LumaReader& luma);

// No value unless there are 34 samples and the bright reference exceeds the dark one by more
// than 60 levels.
std::optional<std::uint32_t> decode(const std::vector<double>& lumas);

// Milliseconds since the fixture drew the picture whose row 0 holds `encoded`, with the 32-bit
// wrap handled; no value for a time that is negative or not finite, or a result of 10 s or more.
std::optional<double> latency(std::uint32_t encoded, double nowMilliseconds);

}  // namespace LatencyBarcode
}  // namespace duvo
