/*
 * Turns a 32-bit value into a row of light and dark cells and recovers it from an image. read
 * samples the centre of each cell and hands the lumas to decode, which judges them against the
 * row's own reference cells. latency then compares a decoded draw time with the current time.
 * pattern and decode must agree on the bit order.
 */
#include "DuvoKit/SelfCheck/LatencyBarcode.h"

#include "DuvoKit/SelfCheck/PixelGrid.h"

#include <cmath>

namespace duvo::LatencyBarcode {

std::array<bool, cells> pattern(std::uint32_t milliseconds) {
    std::array<bool, cells> out{};
    out[0] = true;
    out[1] = false;
    // Bit 31 lands in cell 2 and bit 0 in cell 33.
    for (int i = 0; i < bits; ++i) out[2 + i] = (milliseconds >> (31 - i)) & 1u;
    return out;
}

Point centre(int cell, int row, double windowHeight) {
    return {left + cellWidth * (cell + 0.5), windowHeight - bottom - rowSpacing * row - cellHeight / 2};
}

std::optional<std::uint32_t> read(int row, double windowHeight, double scale, int width, int height,
                                  const LumaReader& luma) {
    const auto y = PixelGrid::pixel(scale * (windowHeight - bottom - rowSpacing * row - cellHeight / 2));
    if (!y || !PixelGrid::inside(0, *y, width, height)) return std::nullopt;
    std::vector<double> lumas;
    lumas.reserve(cells);
    for (int c = 0; c < cells; ++c) {
        const auto x = PixelGrid::pixel(scale * (left + cellWidth * (c + 0.5)));
        if (!x || !PixelGrid::inside(*x, *y, width, height)) return std::nullopt;
        lumas.push_back(luma(static_cast<int>(*x), static_cast<int>(*y)));
    }
    return decode(lumas);
}

std::optional<std::uint32_t> decode(const std::vector<double>& lumas) {
    // The negated comparison also rejects a NaN reference.
    if (lumas.size() != cells || !(lumas[0] - lumas[1] > 60)) return std::nullopt;
    // References of 200 and 40 give a threshold of 120, so the decision follows the image's own
    // contrast.
    const double threshold = (lumas[0] + lumas[1]) / 2;
    std::uint32_t value = 0;
    for (int i = 0; i < bits; ++i) {
        if (lumas[2 + i] > threshold) value |= 1u << (31 - i);
    }
    return value;
}

std::optional<double> latency(std::uint32_t encoded, double nowMilliseconds) {
    if (!std::isfinite(nowMilliseconds) || nowMilliseconds < 0) return std::nullopt;
    const double whole = std::floor(nowMilliseconds);
    // fmod keeps any finite time inside 0 ... 2^32 before it becomes an integer.
    const auto low = static_cast<std::uint32_t>(std::fmod(whole, 4294967296.0));
    // Unsigned subtraction absorbs the wrap: low = 5 and encoded = 4,294,967,295 give 6.
    const std::uint32_t since = low - encoded;
    const double d = static_cast<double>(since) + (nowMilliseconds - whole);
    // A draw time slightly ahead of now wraps to a huge difference and is rejected here.
    if (d < 10'000) return d;
    return std::nullopt;
}

}  // namespace duvo::LatencyBarcode
