#pragma once

#include <cstddef>
#include <limits>
#include <optional>
#include <span>

namespace duvo {

// Finds the level and the onsets of a test tone at one frequency (Goertzel) in sampled sound.
struct ToneDetector {
    double frequency = 0;   // Hz
    double sampleRate = 0;  // Hz
    double threshold = 0.05;  // amplitude on the −1 ... 1 sample scale
    double quiet = 0.3;       // seconds under half the threshold an onset needs before it
    double lastLoud = -std::numeric_limits<double>::infinity();
    bool below = true;

    ToneDetector(double frequency, double sampleRate) : frequency(frequency), sampleRate(sampleRate) {}

    // The amplitude of a sine at `frequency` in every stride-th sample (stride 2 over
    // interleaved stereo reads the left channel). 0 when there is no whole sample to read.
    double level(std::span<const float> samples, std::size_t stride = 1) const;

    // `time` when the tone starts in this block after enough quiet; otherwise nothing.
    std::optional<double> onset(std::span<const float> samples, std::size_t stride, double time);
};

}  // namespace duvo
