#pragma once

#include <cstdint>
#include <optional>

// Point-to-pixel conversion shared by the measures that read images: a coordinate that is not
// finite or is far outside any image gives no pixel, so it never reaches an integer conversion.
namespace duvo::PixelGrid {

// The value truncated toward zero, as the measures define a pixel coordinate.
std::optional<std::int64_t> pixel(double value);

bool inside(std::int64_t x, std::int64_t y, std::int64_t width, std::int64_t height);

}  // namespace duvo::PixelGrid
