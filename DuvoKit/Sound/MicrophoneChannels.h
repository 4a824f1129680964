#pragma once

namespace duvo {

// Decides whether a microphone is sent as stereo or as one of its two sides: a microphone that
// delivers sound on one channel only (many USB headsets) would otherwise play in one ear.
class MicrophoneChannels {
public:
    enum class Source { both, left, right };

    // `left` and `right` are the mean-square levels of one captured buffer lasting `seconds`.
    Source update(double left, double right, double seconds);

    Source source() const { return source_; }

private:
    Source source_ = Source::both;
    double left_ = 0;
    double right_ = 0;
    bool started_ = false;
};

}  // namespace duvo
