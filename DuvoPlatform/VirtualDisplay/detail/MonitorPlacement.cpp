#include "DuvoPlatform/VirtualDisplay/detail/MonitorPlacement.h"

#include <algorithm>
#include <cstdint>
#include <set>

namespace duvo {

namespace {

bool clear(const PixelRect& rect, const std::vector<PixelRect>& occupied) {
    return std::none_of(occupied.begin(), occupied.end(),
                        [&](const PixelRect& other) { return rect.intersects(other); });
}

bool fits(const PixelRect& rect, PixelSize maximum) {
    return rect.x >= 0 && rect.y >= 0 && rect.right() <= maximum.width && rect.bottom() <= maximum.height;
}

}  // namespace

std::optional<PixelRect> MonitorPlacement::place(PixelSize size, const std::vector<PixelRect>& occupied,
                                                 PixelSize screen, PixelSize maximum,
                                                 std::optional<PixelRect> keep) {
    if (size.width <= 0 || size.height <= 0) return std::nullopt;
    if (keep) {
        PixelRect kept{keep->x, keep->y, size.width, size.height};
        if (fits(kept, maximum) && clear(kept, occupied)) return kept;
    }
    // A free place always has its left edge at 0 or at some monitor's right edge, and its top
    // at 0 or at some monitor's bottom edge, so those corners are the only ones to try.
    std::set<int> xs{0}, ys{0};
    for (const auto& rect : occupied) {
        xs.insert(rect.right());
        ys.insert(rect.bottom());
    }
    std::optional<PixelRect> best;
    int64_t bestArea = 0;
    for (int y : ys) {
        for (int x : xs) {
            PixelRect candidate{x, y, size.width, size.height};
            if (!fits(candidate, maximum) || !clear(candidate, occupied)) continue;
            PixelSize needed = grown(screen, candidate);
            int64_t area = int64_t(needed.width) * needed.height;
            // Least growth first; among equals the topmost, then leftmost (ys and xs ascend).
            if (!best || area < bestArea) {
                best = candidate;
                bestArea = area;
            }
        }
    }
    return best;
}

PixelSize MonitorPlacement::grown(PixelSize screen, const PixelRect& rect) {
    return {std::max(screen.width, rect.right()), std::max(screen.height, rect.bottom())};
}

PixelSize MonitorPlacement::shrunk(PixelSize screen, PixelSize base, const std::vector<PixelRect>& remaining) {
    PixelSize size = base;
    for (const auto& rect : remaining) {
        size.width = std::max(size.width, rect.right());
        size.height = std::max(size.height, rect.bottom());
    }
    return {std::min(size.width, screen.width), std::min(size.height, screen.height)};
}

}  // namespace duvo
