#pragma once

#include <optional>

namespace duvo {

// The viewer's estimate of how far the host's clock is ahead of its own, from the fastest
// ping/pong round trip seen. It never ages out.
class ClockOffset {
public:
    // `sent` and `received`: the viewer's wall-clock times at which the ping left and the pong
    // arrived; `host`: the host's wall-clock time written into the pong (seconds).
    void add(double sent, double host, double received);

    std::optional<double> roundTrip() const { return roundTrip_; }
    std::optional<double> offset() const { return offset_; }

private:
    std::optional<double> roundTrip_;
    std::optional<double> offset_;
};

}  // namespace duvo
