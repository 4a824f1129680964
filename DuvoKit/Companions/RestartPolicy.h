#pragma once

#include <vector>

namespace duvo {

// The watchdog's brake: at most `limit` restarts within any `window` seconds, so an
// application that dies at launch is not started again and again.
//
// Times are seconds on one clock the caller keeps for the policy's whole life. The policy
// lives only in the watchdog's memory, so a monotonic clock serves best: a wall clock set
// back would keep old restarts inside the window, one set forward would drop them early.
struct RestartPolicy {
    static constexpr int limit = 3;
    static constexpr double window = 120.0;

    // The restarts granted within the window, oldest first.
    std::vector<double> restarts;

    // True when a restart may happen now, and then records it; a refused one is not recorded.
    bool shouldRestart(double now);

    friend bool operator==(const RestartPolicy&, const RestartPolicy&) = default;
};

}  // namespace duvo
