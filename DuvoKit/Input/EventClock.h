#pragma once

#include <limits>
#include <optional>

namespace duvo {

// Places the viewer's scroll-event times on the host's clock: within one burst of events the
// viewer's spacing is kept, shifted by the smallest delay seen in the burst, and no stamp is
// ever later than the moment of stamping.
class EventClock {
public:
    // `viewer` is the event's time from the viewer, `now` the host's monotonic time (seconds).
    double stamp(double viewer, double now);

    std::optional<double> base() const { return base_; }
    double last() const { return last_; }

private:
    std::optional<double> base_;  // host time minus viewer time for the current burst
    double last_ = -std::numeric_limits<double>::infinity();
};

}  // namespace duvo
