/*
 * Checks, rounds and limits each side by itself, and gives a size only when both sides pass.
 */
#include "DuvoKit/Windows/RemoteSize.h"

#include <algorithm>
#include <cmath>

namespace duvo::RemoteSize {
namespace {

std::optional<double> side(double wanted, double room) {
    if (!std::isfinite(wanted) || wanted <= 0) return std::nullopt;
    const double most = std::isfinite(room) && room >= 1 ? std::min(room, largestSide) : largestSide;
    // The floor matters for a fractional room: 900.7 wanted in a room of 900.5 rounds to 901 and
    // is then held to 900.
    return std::clamp(std::round(wanted), 1.0, std::floor(most));
}

}  // namespace

std::optional<Size> fitted(Size size, Size room) {
    const auto width = side(size.width, room.width);
    const auto height = side(size.height, room.height);
    if (!width || !height) return std::nullopt;
    return Size{*width, *height};
}

}  // namespace duvo::RemoteSize
