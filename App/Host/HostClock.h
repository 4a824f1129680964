#pragma once

#include <chrono>
#include <functional>

namespace duvo {

// The time the host controller's limits run on: the handshake limit, the pairing request's
// expiry, the pairing gates and the short delays before connections close. Tests hand in a
// clock they advance themselves, so those limits are checked without waiting for them.
struct HostClock {
    // Seconds on a monotonic clock.
    std::function<double()> now;
    // Runs the work once on the main thread after the delay.
    std::function<void(std::chrono::milliseconds delay, std::function<void()> work)> after;

    // The machine's monotonic clock with timers on the main thread's event loop.
    static HostClock system();
};

}  // namespace duvo
