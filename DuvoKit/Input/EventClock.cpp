#include "DuvoKit/Input/EventClock.h"

#include <algorithm>

namespace duvo {

double EventClock::stamp(double viewer, double now) {
    // Written so that a time that is not a number also takes the plain path.
    if (!(viewer > 0)) return now;
    const double delay = now - viewer;
    // A pause of more than half a second ends the burst: the old offset may be stale.
    const double candidate = now - last_ > 0.5 ? delay : base_.value_or(delay);
    base_ = std::min(delay, candidate);
    last_ = now;
    return std::min(viewer + *base_, now);
}

}  // namespace duvo
