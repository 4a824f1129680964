#pragma once

// What the benchmark programs share: wall and CPU clocks, a percentile, and running the Qt
// event loop until something happens.

#include <QCoreApplication>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <functional>
#include <vector>

namespace duvo::bench {

inline double seconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

inline double cpu(clockid_t clock) {
    timespec time{};
    clock_gettime(clock, &time);
    return double(time.tv_sec) + double(time.tv_nsec) / 1e9;
}
inline double processCpu() { return cpu(CLOCK_PROCESS_CPUTIME_ID); }
inline double threadCpu() { return cpu(CLOCK_THREAD_CPUTIME_ID); }

inline double percentile(std::vector<double> values, double share) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, std::size_t(share * double(values.size())))];
}

// Runs the event loop until the condition holds or `limit` seconds have passed.
inline bool spinUntil(const std::function<bool()>& condition, double limit) {
    double end = seconds() + limit;
    while (!condition()) {
        if (seconds() > end) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

}  // namespace duvo::bench
