#include "DuvoKit/Sound/MicrophoneChannels.h"

#include <algorithm>

namespace duvo {

MicrophoneChannels::Source MicrophoneChannels::update(double left, double right, double seconds) {
    // Smoothing with a time constant of about half a second; the first buffer is taken whole.
    const double weight = started_ ? std::min(2 * seconds, 1.0) : 1.0;
    started_ = true;
    left_ += (left - left_) * weight;
    right_ += (right - right_) * weight;
    if (!(std::max(left_, right_) > 1e-10)) return source_;  // too quiet to judge

    switch (source_) {
        case Source::both:
            // One side must be 30 dB quieter in power before it is dropped...
            if (right_ < left_ * 0.001) {
                source_ = Source::left;
            } else if (left_ < right_ * 0.001) {
                source_ = Source::right;
            }
            break;
        case Source::left:
            // ...and come back within about 12 dB before stereo returns.
            if (left_ * 0.063 < right_) source_ = Source::both;
            break;
        case Source::right:
            if (right_ * 0.063 < left_) source_ = Source::both;
            break;
    }
    return source_;
}

}  // namespace duvo
