#pragma once

#include "DuvoKit/Core/Geometry.h"

#include <limits>
#include <optional>

namespace duvo {

// Whether the viewer may move the host's real pointer, or a person at the host is using it.
class PointerOwner {
public:
    // How long a person's own pointer move keeps the viewer off the real pointer.
    static constexpr double idle = 3.0;

    // The host put the real pointer at `point` (every HID-level move and primary drag).
    void posted(Point point);
    // `cursor` is where the real pointer is now; true while the viewer owns the pointer.
    bool isDuvos(Point cursor, double now);

    std::optional<Point> expected() const { return expected_; }
    double lastLocal() const { return lastLocal_; }

private:
    std::optional<Point> expected_;
    double lastLocal_ = -std::numeric_limits<double>::infinity();
};

}  // namespace duvo
