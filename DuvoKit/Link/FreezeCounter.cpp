/*
 * Judges each gap between pictures against the average of the gaps before it, then adds that gap
 * to the sliding window.
 */
#include "DuvoKit/Link/FreezeCounter.h"

#include <algorithm>

namespace duvo {

void FreezeCounter::frame(double time) {
    if (!last_) {
        last_ = time;
        return;
    }
    const double gap = time - *last_;
    last_ = time;
    if (gap < 0) return;  // a clock step back, not a picture early
    if (gaps_.size() >= needed) {
        const double average = sum_ / double(gaps_.size());
        // With an average of 0.04 s the second bound rules, at 0.19 s; above 0.075 s three times
        // the average does.
        if (gap >= std::max(3 * average, average + least)) {
            count_ += 1;
            duration_ += gap;
        }
    }
    gaps_.push_back(gap);
    sum_ += gap;
    if (gaps_.size() > window) {
        sum_ -= gaps_.front();
        gaps_.pop_front();
    }
}

}  // namespace duvo
