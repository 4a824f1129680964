#include "DuvoKit/Sound/ToneBreaks.h"

#include <cmath>

namespace duvo {

void ToneBreaks::add(float sample) {
    // 2 cos(2π × 1000 / 48000): the next sample of the sine from the two before it.
    const float prediction = 1.9828898f * newer_ - older_;
    if (std::fabs(sample - prediction) > 0.02f && count_ > skip && count_ - last_ >= spacing) {
        ++breaks_;
        last_ = count_;
    }
    older_ = newer_;
    newer_ = sample;
    ++count_;
}

}  // namespace duvo
