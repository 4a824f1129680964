#pragma once

#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace duvo {

// Latency samples of one host session in milliseconds, each with the time it was taken, behind
// their own lock: filled on the capture and encoder threads, read on the main thread. Bounded:
// once it holds `trimAt` samples, the next one trims it to the newest `keep`.
class Ages {
public:
    static constexpr std::size_t trimAt = 33'000;
    static constexpr std::size_t keep = 30'000;

    // `now` gives seconds on the clock that decides what is recent.
    explicit Ages(std::function<double()> now);

    void add(double milliseconds);
    // The median of every sample; none when empty.
    std::optional<double> median() const;
    // The median of the samples of the last second; none without any.
    std::optional<double> recentMedian() const;
    std::size_t count() const;

private:
    const std::function<double()> now_;
    mutable std::mutex lock_;
    std::vector<std::pair<double, double>> values_;  // (time, milliseconds)
};

}  // namespace duvo
