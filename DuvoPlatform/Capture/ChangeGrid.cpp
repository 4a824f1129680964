/*
 * Tells how far one picture differs from another, in two ways. The grid keeps a sparse sample of
 * the last picture it measured, so its answer depends on the order of calls. The free functions
 * keep nothing and compare whole rows byte for byte.
 */
#include "DuvoPlatform/Capture/ChangeGrid.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace duvo {

double ChangeGrid::changedShare(const VideoFrame& frame) {
    // The stored samples stay as they were, so the next picture is still compared with the last
    // non-empty one.
    if (frame.isEmpty()) return 1.0;
    std::vector<std::uint8_t> samples;
    samples.reserve(std::size_t(frame.width / 8 + 1) * std::size_t(frame.height / 8 + 1));
    for (int y = 0; y < frame.height; y += 8) {
        const std::uint8_t* row = frame.row(y);
        for (int x = 0; x < frame.width; x += 8) samples.push_back(row[std::size_t(x) * 4]);
    }
    double share = 1.0;
    if (!samples.empty() && previous.size() == samples.size()) {
        std::size_t changed = 0;
        for (std::size_t i = 0; i < samples.size(); ++i) {
            if (std::abs(int(samples[i]) - int(previous[i])) >= 3) ++changed;
        }
        share = double(changed) / double(samples.size());
    }
    // Replaced on every measurement, so a drift of 1 or 2 per picture never adds up to a change.
    previous = std::move(samples);
    return share;
}

bool identical(const VideoFrame& a, const std::uint8_t* pixels, int width, int height, int bytesPerRow) {
    if (a.isEmpty() || !pixels) return false;
    if (a.pixels.get() == pixels) return true;
    if (a.width != width || a.height != height) return false;
    std::size_t compared = std::min({std::size_t(width) * 4, std::size_t(a.bytesPerRow), std::size_t(bytesPerRow)});
    for (int y = 0; y < height; ++y) {
        if (std::memcmp(a.row(y), pixels + std::size_t(y) * std::size_t(bytesPerRow), compared) != 0) return false;
    }
    return true;
}

std::optional<RowSpan> changedRows(const VideoFrame& a, const std::uint8_t* pixels, int width, int height, int bytesPerRow) {
    // No value means no comparison was possible, unlike the empty span for equal pictures.
    if (a.isEmpty() || !pixels || a.width != width || a.height != height) return std::nullopt;
    if (a.pixels.get() == pixels) return RowSpan{};
    std::size_t compared = std::min({std::size_t(width) * 4, std::size_t(a.bytesPerRow), std::size_t(bytesPerRow)});
    auto same = [&](int y) { return std::memcmp(a.row(y), pixels + std::size_t(y) * std::size_t(bytesPerRow), compared) == 0; };
    int top = 0;
    while (top < height && same(top)) ++top;
    if (top == height) return RowSpan{};
    // Row `top` is known to differ, so the scan stops above it: with rows 3 and 6 of 10 changed,
    // the span is [3, 7).
    int bottom = height;
    while (bottom > top + 1 && same(bottom - 1)) --bottom;
    return RowSpan{top, bottom};
}

bool identical(const VideoFrame& a, const VideoFrame& b) {
    // Two empty pictures therefore do not count as identical.
    if (b.isEmpty()) return false;
    return identical(a, b.pixels.get(), b.width, b.height, b.bytesPerRow);
}

}  // namespace duvo
