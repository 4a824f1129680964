#pragma once

#include "DuvoPlatform/Video/VideoFrame.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace duvo {

// How much of a picture changed since the last one measured: one byte per 8 x 8 block (the
// blue byte of its top-left pixel) is kept and compared with the next picture's.
struct ChangeGrid {
    std::vector<std::uint8_t> previous;

    // The share (0 ... 1) of samples that moved by 3 or more. A picture of another sample
    // count than the last (or the first one) counts as wholly changed.
    double changedShare(const VideoFrame& frame);
};

// Whether two BGRA pictures hold the same pixels: same size and the same bytes in every row,
// never reading past a row's width.
bool identical(const VideoFrame& a, const VideoFrame& b);
bool identical(const VideoFrame& a, const std::uint8_t* pixels, int width, int height, int bytesPerRow);

// The rows [top, bottom) outside which a picture equals `a` (top == bottom when it equals it
// all through); nothing when the sizes differ or `a` is empty. Reads from both ends inwards,
// so a picture that changes near its top and bottom costs two row comparisons.
struct RowSpan {
    int top = 0;
    int bottom = 0;
    bool operator==(const RowSpan&) const = default;
};
std::optional<RowSpan> changedRows(const VideoFrame& a, const std::uint8_t* pixels, int width, int height, int bytesPerRow);

}  // namespace duvo
