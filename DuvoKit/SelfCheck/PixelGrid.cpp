#include "DuvoKit/SelfCheck/PixelGrid.h"

#include <cmath>

namespace duvo::PixelGrid {

std::optional<std::int64_t> pixel(double value) {
    // Far beyond any image, but well inside the 64-bit range.
    if (!std::isfinite(value) || std::fabs(value) > 1e15) return std::nullopt;
    return static_cast<std::int64_t>(value);
}

bool inside(std::int64_t x, std::int64_t y, std::int64_t width, std::int64_t height) {
    return x >= 0 && y >= 0 && x < width && y < height;
}

}  // namespace duvo::PixelGrid
