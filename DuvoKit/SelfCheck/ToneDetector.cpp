/*
 * Runs a Goertzel filter over one block and turns its level into tone onsets. onset carries below
 * and lastLoud from block to block, so blocks must arrive in time order.
 */
#include "DuvoKit/SelfCheck/ToneDetector.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace duvo {

double ToneDetector::level(std::span<const float> samples, std::size_t stride) const {
    if (stride < 1) return 0;
    const std::size_t n = samples.size() / stride;
    if (n < 1) return 0;
    const double c = 2 * std::cos(2 * std::numbers::pi * frequency / sampleRate);
    double s1 = 0;
    double s2 = 0;
    for (std::size_t k = 0; k < n; ++k) {
        const double s = samples[k * stride] + c * s1 - s2;
        s2 = s1;
        s1 = s;
    }
    // Rounding can leave the power slightly negative, which would make the square root NaN.
    const double power = std::max(0.0, s1 * s1 + s2 * s2 - c * s1 * s2);
    return 2 * std::sqrt(power) / static_cast<double>(n);
}

std::optional<double> ToneDetector::onset(std::span<const float> samples, std::size_t stride, double time) {
    const double l = level(samples, stride);
    if (l >= threshold && below && time - lastLoud >= quiet) {
        below = false;
        lastLoud = time;
        return time;
    }
    if (l < threshold / 2) below = true;
    // With threshold 0.05, a level of 0.03 restarts the quiet period but does not re-arm below.
    if (l >= threshold / 2) lastLoud = time;
    return std::nullopt;
}

}  // namespace duvo
