#pragma once

#include <cstdint>

namespace duvo {

// Counts breaks in a 1 kHz test tone sampled at 48 kHz: each sample is checked against the
// sine recurrence from the two before it, so a dropped, repeated or concealed stretch shows
// as a jump. The first two seconds are ignored while playback settles, and one glitch is
// counted once even when it disturbs several samples.
class ToneBreaks {
public:
    void add(float sample);
    std::int64_t breaks() const { return breaks_; }

private:
    static constexpr std::int64_t skip = 96'000;
    static constexpr std::int64_t spacing = 481;

    float older_ = 0;
    float newer_ = 0;
    std::int64_t count_ = 0;
    std::int64_t last_ = -1'000'000;
    std::int64_t breaks_ = 0;
};

}  // namespace duvo
