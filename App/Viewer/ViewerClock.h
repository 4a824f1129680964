#pragma once

#include <chrono>
#include <functional>

namespace duvo {

// The time the viewer side runs on: the back-off of reconnects, the ping rounds and the
// silence of hosts, and the viewer window's offline timer, close countdown and notice. Tests
// hand in a clock they move themselves, so timers are checked without waiting for them.
struct ViewerClock {
    // Seconds on a monotonic clock.
    std::function<double()> now;
    // Seconds since 1970 on the wall clock, as clock pings carry them.
    std::function<double()> wall;
    // Runs the work once on the main thread after the delay. Cancelling is the caller's: the
    // work checks whether it is still wanted.
    std::function<void(std::chrono::milliseconds delay, std::function<void()> work)> after;

    // The machine's clocks with timers on the main thread's event loop.
    static ViewerClock system();
};

}  // namespace duvo
