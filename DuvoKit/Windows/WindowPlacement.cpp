/*
 * Places windows by first choosing one monitor area and then shifting the window along each axis
 * on its own. The choice goes through screenOf and the shift through keptWhole, both for centring
 * and for moving off a lost monitor. A window's size is never changed.
 */
#include "DuvoKit/Windows/WindowPlacement.h"

#include <algorithm>

namespace duvo::WindowPlacement {
namespace {

// The right and bottom edges are left out, so a point on the border between two adjoining areas
// belongs to only one.
bool holds(const Rect& area, Point point) {
    return point.x >= area.minX() && point.x < area.minX() + area.width() && point.y >= area.minY() &&
           point.y < area.minY() + area.height();
}

Point centre(const Rect& frame) { return {frame.minX() + frame.width() / 2, frame.minY() + frame.height() / 2}; }

double overlap(const Rect& a, const Rect& b) {
    const double width = std::min(a.minX() + a.width(), b.minX() + b.width()) - std::max(a.minX(), b.minX());
    const double height = std::min(a.minY() + a.height(), b.minY() + b.height()) - std::max(a.minY(), b.minY());
    // Both extents are tested because two negative ones would multiply to a positive area.
    return width > 0 && height > 0 ? width * height : 0;
}

// The start along one axis that keeps [start, start + length) inside [low, low + room).
double within(double start, double length, double low, double room) {
    if (length >= room) return low;
    // Start 900 and length 300 in a room of 1000 from 0 give 700. The return above keeps the upper
    // bound from falling below the lower one, which std::clamp does not allow.
    return std::clamp(start, low, low + room - length);
}

}  // namespace

Rect keptWhole(const Rect& window, const Rect& area) {
    return Rect{{within(window.minX(), window.width(), area.minX(), area.width()),
                 within(window.minY(), window.height(), area.minY(), area.height())},
                window.size};
}

std::optional<Rect> screenOf(const Rect& frame, const std::vector<Rect>& screens) {
    if (screens.empty()) return std::nullopt;
    const auto middle = centre(frame);
    for (const auto& screen : screens) {
        if (holds(screen, middle)) return screen;
    }
    const auto most = std::max_element(screens.begin(), screens.end(), [&](const Rect& a, const Rect& b) {
        return overlap(a, frame) < overlap(b, frame);
    });
    return overlap(*most, frame) > 0 ? *most : screens.front();
}

Rect centredOn(Size size, const Rect& over, const std::vector<Rect>& screens) {
    const auto middle = centre(over);
    const Rect centred{{middle.x - size.width / 2, middle.y - size.height / 2}, size};
    const auto screen = screenOf(over, screens);
    return screen ? keptWhole(centred, *screen) : centred;
}

std::optional<Rect> ontoRemaining(const Rect& window, const std::vector<Rect>& screens) {
    // A window that keptWhole leaves in place counts as whole, which includes an oversized one
    // already at the area's top-left corner.
    const auto whole = [&](const Rect& screen) { return keptWhole(window, screen) == window; };
    if (screens.empty() || std::any_of(screens.begin(), screens.end(), whole)) return std::nullopt;
    return keptWhole(window, *screenOf(window, screens));
}

}  // namespace duvo::WindowPlacement
