#include "DuvoKit/Input/PointerOwner.h"

#include <cmath>

namespace duvo {

void PointerOwner::posted(Point point) { expected_ = point; }

bool PointerOwner::isDuvos(Point cursor, double now) {
    // Half a point of drift is rounding in the window server, not a hand on the mouse.
    if (expected_ && std::hypot(cursor.x - expected_->x, cursor.y - expected_->y) >= 0.5) lastLocal_ = now;
    expected_ = cursor;
    return now - lastLocal_ > idle;
}

}  // namespace duvo
