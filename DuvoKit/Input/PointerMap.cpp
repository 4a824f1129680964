#include "DuvoKit/Input/PointerMap.h"

#include <algorithm>

namespace duvo::PointerMap {

namespace {

// One axis: scale, then hold within 0 ... extent − 1. A coordinate that is not a number lands
// on the near edge rather than travelling on into the posted event.
double mapped(double value, double viewExtent, double frameExtent) {
    const double scale = viewExtent > 0 ? frameExtent / viewExtent : 1;
    double scaled = value * scale;
    if (!(scaled > 0)) scaled = 0;
    const double bound = frameExtent - 1 > 0 ? frameExtent - 1 : 0;
    return std::min(scaled, bound);
}

}  // namespace

Point host(Point point, Size viewSize, Rect frame) {
    return {frame.minX() + mapped(point.x, viewSize.width, frame.width()),
            frame.minY() + mapped(point.y, viewSize.height, frame.height())};
}

}  // namespace duvo::PointerMap
