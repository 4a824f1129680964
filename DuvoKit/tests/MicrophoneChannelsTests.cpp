#include "DuvoKit/Sound/MicrophoneChannels.h"
#include "DuvoKit/Sound/ToneBreaks.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <set>

namespace duvo {
namespace {

using Source = MicrophoneChannels::Source;

TEST(MicrophoneChannels, OneSidedMicrophoneIsSentFromItsLiveSide) {
    MicrophoneChannels channels;
    EXPECT_EQ(channels.update(0.1, 0.1, 0.01), Source::both);
    // The right side falls silent: after the smoothing catches up it is dropped.
    Source source = Source::both;
    for (int i = 0; i < 1000; ++i) source = channels.update(0.1, 0.00005, 0.01);
    EXPECT_EQ(source, Source::left);
    // Rising a little is not enough to come back...
    for (int i = 0; i < 1000; ++i) source = channels.update(0.1, 0.005, 0.01);
    EXPECT_EQ(source, Source::left);
    // ...above 0.063 of the left it is.
    for (int i = 0; i < 1000; ++i) source = channels.update(0.1, 0.01, 0.01);
    EXPECT_EQ(source, Source::both);
}

TEST(MicrophoneChannels, FirstBufferDecidesAtOnceAndSilenceKeepsTheChoice) {
    MicrophoneChannels channels;
    EXPECT_EQ(channels.update(0, 0.5, 0.01), Source::right);
    for (int i = 0; i < 500; ++i) channels.update(0, 0, 0.01);
    EXPECT_EQ(channels.source(), Source::right);
    EXPECT_EQ(channels.update(std::nan(""), std::nan(""), 0.01), Source::right);
}

std::vector<float> tone(std::size_t samples) {
    std::vector<float> out(samples);
    for (std::size_t i = 0; i < samples; ++i) {
        out[i] = static_cast<float>(0.5 * std::sin(2 * std::numbers::pi * 1000.0 * double(i) / 48000.0));
    }
    return out;
}

std::int64_t breaksWithGlitchesAt(const std::set<std::size_t>& glitches) {
    ToneBreaks breaks;
    const auto samples = tone(200'000);
    for (std::size_t i = 0; i < samples.size(); ++i) breaks.add(glitches.contains(i) ? 0.9f : samples[i]);
    return breaks.breaks();
}

TEST(ToneBreaks, CountsEachGlitchOnceAfterTheFirstTwoSeconds) {
    const struct {
        const char* name;
        std::set<std::size_t> glitches;
        std::int64_t breaks;
    } cases[] = {
        {"clean tone", {}, 0},
        {"glitch in the first two seconds", {50'000}, 0},
        {"one glitch", {120'000}, 1},
        // A wrong sample also spoils the next two predictions, which lean on it: the second
        // glitch's last spoilt sample must still fall within 481 samples of the first break.
        {"two glitches 478 apart", {120'000, 120'478}, 1},
        {"two glitches 481 apart", {120'000, 120'481}, 2},
        {"two glitches far apart", {120'000, 150'000}, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(breaksWithGlitchesAt(c.glitches), c.breaks);
    }
}

}  // namespace
}  // namespace duvo
