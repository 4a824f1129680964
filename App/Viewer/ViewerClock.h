#pragma once

#include <chrono>
#include <functional>

namespace duvo {

// The time the viewer window's timers run on: the offline timer, the close countdown and the
// notice. Tests hand in a clock they advance themselves, so the timers are checked without
// waiting for them.
struct ViewerClock {
    // Seconds on a monotonic clock.
    std::function<double()> now;
    // Runs the work once on the main thread after the delay. Cancelling is the caller's: the
    // work checks whether it is still wanted.
    std::function<void(std::chrono::milliseconds delay, std::function<void()> work)> after;

    // The machine's monotonic clock with timers on the main thread's event loop.
    static ViewerClock system();
};

}  // namespace duvo
