#pragma once

#include <optional>
#include <vector>

namespace duvo {

struct PixelRect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;

    int right() const { return x + width; }
    int bottom() const { return y + height; }
    // Rectangles that only share an edge do not intersect: monitors sit edge to edge.
    bool intersects(const PixelRect& other) const {
        return x < other.right() && other.x < right() && y < other.bottom() && other.y < bottom();
    }
    bool operator==(const PixelRect&) const = default;
};

struct PixelSize {
    int width = 0;
    int height = 0;
    bool operator==(const PixelSize&) const = default;
};

// Where stage monitors go on the X screen. The person's monitors (and any other monitor
// already there) are fixed: a stage monitor is placed clear of all of them, inside the
// screen's largest size, where the screen has to grow least.
struct MonitorPlacement {
    // The rectangle for a monitor of `size`, or nothing when no place inside `maximum` is
    // clear of `occupied`. With `keep`, that origin is kept when it is still clear, so a
    // resized monitor stays where it was unless it would now cover a neighbour.
    static std::optional<PixelRect> place(PixelSize size, const std::vector<PixelRect>& occupied,
                                          PixelSize screen, PixelSize maximum,
                                          std::optional<PixelRect> keep = std::nullopt);

    // The screen size that holds the current screen and `rect`.
    static PixelSize grown(PixelSize screen, const PixelRect& rect);

    // The size to shrink back to once stage monitors have gone: the size the screen had
    // before it was first grown, or larger where remaining monitors still need it; never
    // larger than the screen is now.
    static PixelSize shrunk(PixelSize screen, PixelSize base, const std::vector<PixelRect>& remaining);
};

}  // namespace duvo
