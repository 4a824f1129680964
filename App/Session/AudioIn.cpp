/*
 * Keeps the running figures of captured sound and searches each block for the start of a test
 * tone. Each block handed to add() raises the totals, and take() turns them into one text and
 * clears them, so a text covers the time since the one before. Both hold the same lock. The end of
 * the last block is not cleared, so a gap that falls between two texts is still counted.
 */
#include "App/Session/AudioIn.h"

#include "DuvoPlatform/Support/MonotonicClock.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>

namespace duvo {

namespace {

double wallSeconds() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

std::string printed(const char* format, double value) {
    char text[64];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

}  // namespace

AudioIn::AudioIn() : detector_(1000, WindowCapture::sampleRate) {
    detector_.threshold = 0.05;
    detector_.quiet = 0.3;
}

void AudioIn::add(const WindowCapture::Sound& sound) {
    // Interleaved float at the rate and channel count the sound server reports: frames count,
    // and the tone is looked for, in the first channel alone at that rate.
    const std::uint32_t channels = std::max<std::uint32_t>(1, sound.channels);
    const double rate = sound.rate > 0 ? sound.rate : WindowCapture::sampleRate;
    const auto frames = std::int64_t(sound.samples.size() / channels);
    const double start = sound.time;
    const double now1 = monotonicSeconds();
    // The block's start is on the monotonic clock and the onset is wanted in wall time: a start of
    // 100.0 seen at 100.2, with the wall clock at 5000.2, gives 5000.0.
    const double wall = wallSeconds();
    const double now2 = monotonicSeconds();
    float peak = 0;
    for (float sample : sound.samples) peak = std::max(peak, std::fabs(sample));

    std::lock_guard guard(lock_);
    // A gap runs from the computed end of the last block to this start: 480 frames at 48000 Hz
    // from 2.000 end at 2.010, so a start at 2.025 counts 15 ms. An overlap is negative and never
    // raises the largest.
    if (lastEnd_) largestGap_ = std::max(largestGap_, start - *lastEnd_);
    lastEnd_ = start + double(frames) / rate;
    peak_ = std::max(peak_, peak);
    if (!sound.samples.empty()) {
        detector_.sampleRate = rate;
        if (auto onset = detector_.onset(sound.samples, channels, start - now1 + wall)) {
            beeps_.push_back(*onset);
            lateness_.push_back(now2 - start);
        }
    }
    buffers_ += 1;
    frames_ += frames;
    format_ = printed("%.0f", rate) + " Hz × " + std::to_string(channels) + ", 32-bit float";
}

std::optional<std::string> AudioIn::take() {
    std::lock_guard guard(lock_);
    if (buffers_ == 0) return std::nullopt;
    std::string text = std::to_string(buffers_) + " buffers, " + std::to_string(frames_) + " frames (" + format_ +
                       "), peak " + printed("%.4f", peak_) + ", largest gap " +
                       std::to_string(std::int64_t(largestGap_ * 1000)) + " ms";
    if (!beeps_.empty()) {
        text += ", a beep at ms";
        // Just the place within the second is printed: a beep at 12.345 s reads 345.
        for (std::size_t i = 0; i < std::min(beeps_.size(), lateness_.size()); ++i) {
            text += " " + printed("%.0f", std::fmod(beeps_[i] * 1000, 1000)) + " (handed over " +
                    printed("%.0f", lateness_[i] * 1000) + " ms later)";
        }
    }
    buffers_ = 0;
    frames_ = 0;
    largestGap_ = 0;
    peak_ = 0;
    beeps_.clear();
    lateness_.clear();
    return text;
}

}  // namespace duvo
