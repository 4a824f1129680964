#pragma once

#include <cstddef>
#include <deque>
#include <optional>

namespace duvo {

// Counts the freezes of a received video the way WebRTC's "freezeCount" and
// "totalFreezesDuration" do: a gap between two pictures is a freeze when it is at least three
// times the average of the recent gaps, and at least 150 ms longer than that average. The
// average needs a few gaps first, so the start of a stream is never a freeze. Times in seconds,
// passed in.
class FreezeCounter {
public:
    // The gaps the average covers, and how many it needs before a gap can count.
    static constexpr std::size_t window = 30;
    static constexpr std::size_t needed = 5;
    static constexpr double least = 0.150;

    // One picture came out at `time`.
    void frame(double time);

    int count() const { return count_; }
    // Seconds, summed over the freezes' whole gaps.
    double duration() const { return duration_; }

private:
    std::optional<double> last_;
    std::deque<double> gaps_;
    double sum_ = 0;
    int count_ = 0;
    double duration_ = 0;
};

}  // namespace duvo
