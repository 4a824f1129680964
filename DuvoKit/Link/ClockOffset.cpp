#include "DuvoKit/Link/ClockOffset.h"

#include <cmath>

namespace duvo {

void ClockOffset::add(double sent, double host, double received) {
    const double r = received - sent;
    if (!std::isfinite(r) || r < 0 || !std::isfinite(host)) return;
    // An equally fast later sample does not replace the estimate.
    if (roundTrip_ && !(r < *roundTrip_)) return;
    roundTrip_ = r;
    offset_ = host - (sent + received) / 2;
}

}  // namespace duvo
