#include "App/Session/AudioIn.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>

namespace duvo {
namespace {

// `seconds` of interleaved sound at `rate` with `channels`, a 1 kHz tone of `amplitude` in
// every channel.
WindowCapture::Sound block(double rate, std::uint32_t channels, double seconds, double amplitude, double time) {
    WindowCapture::Sound sound;
    sound.rate = rate;
    sound.channels = channels;
    sound.time = time;
    const auto frames = static_cast<std::size_t>(seconds * rate);
    for (std::size_t frame = 0; frame < frames; ++frame) {
        const double value = amplitude * std::sin(2 * std::numbers::pi * 1000 * static_cast<double>(frame) / rate);
        for (std::uint32_t channel = 0; channel < channels; ++channel) sound.samples.push_back(static_cast<float>(value));
    }
    return sound;
}

// A beep after a quiet third of a second is found, and the frames and format are the sound's
// own, at the rates and channel counts a capture can report.
TEST(AudioIn, FindsABeepAfterQuietAndCountsTheSoundsOwnFrames) {
    struct Case {
        double rate;
        std::uint32_t channels;
        std::string format;
    };
    const Case cases[] = {{48000, 2, "(48000 Hz × 2, 32-bit float)"},
                          {44100, 2, "(44100 Hz × 2, 32-bit float)"},
                          {48000, 1, "(48000 Hz × 1, 32-bit float)"},
                          {96000, 6, "(96000 Hz × 6, 32-bit float)"}};
    for (const Case& test : cases) {
        SCOPED_TRACE(test.format);
        AudioIn in;
        double time = 100;
        for (int quiet = 0; quiet < 4; ++quiet, time += 0.1) in.add(block(test.rate, test.channels, 0.1, 0, time));
        in.add(block(test.rate, test.channels, 0.1, 0.5, time));
        const std::optional<std::string> text = in.take();
        ASSERT_TRUE(text);
        const auto frames = static_cast<long long>(5 * std::floor(0.1 * test.rate));
        EXPECT_NE(text->find("5 buffers, " + std::to_string(frames) + " frames " + test.format), std::string::npos)
            << *text;
        EXPECT_NE(text->find(", a beep at ms"), std::string::npos) << *text;
        EXPECT_NE(text->find("largest gap 0 ms"), std::string::npos) << *text;
    }
}

}  // namespace
}  // namespace duvo
