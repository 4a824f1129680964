#pragma once

// What the rest of Duvo asks about displays by id: bounds, the active list, vendor and model.
// A display id is the name atom of its RandR monitor, for our monitors and the person's alike.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace duvo {

// A rectangle in the global display space (root window coordinates), in points.
struct DisplayRect {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;

    // Rectangles that only share an edge do not intersect.
    bool intersects(const DisplayRect& other) const {
        return x < other.x + other.width && other.x < x + width && y < other.y + other.height &&
               other.y < y + height;
    }
    bool operator==(const DisplayRect&) const = default;
};

struct DisplayIdentity {
    uint32_t vendor = 0;
    uint32_t model = 0;
    uint32_t serial = 0;
};

// The bounds of the display while the server counts it as active; nothing otherwise.
std::optional<DisplayRect> activeDisplayBounds(uint32_t id);
// The ids of the active displays in the server's order, at most `room` of them.
std::vector<uint32_t> activeDisplayList(std::size_t room);
// Pixels per point of an active display (1 on X11, where a point is a pixel); 0 when absent.
double displayScale(uint32_t id);
// Vendor, model and serial read back from the monitor's name; zeros for a monitor that is not
// Duvo's (the person's monitors) and for any number that names no monitor at all.
DisplayIdentity displayIdentity(uint32_t id);
// Starts opening the X connection behind these queries off the calling thread.
void openDisplayConnection();

}  // namespace duvo
