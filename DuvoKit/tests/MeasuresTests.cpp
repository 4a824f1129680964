/*
 * Checks measurements taken from screenshots and from sound against inputs whose right answer is
 * known beforehand. The screen tests paint shapes into an in-memory image and hand its size and a
 * reader callback to the metric, so the expected values follow from the painted coordinates and
 * the scale, in pixels per point. The callbacks report a read beyond the image, which makes
 * staying within bounds part of what is tested. The sound tests feed generated blocks to a
 * detector: level() is called on const detectors, while onset() depends on the blocks and times
 * given before it.
 */
#include "DuvoKit/SelfCheck/ColorPatches.h"
#include "DuvoKit/SelfCheck/ScreenMetrics.h"
#include "DuvoKit/SelfCheck/ToneDetector.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <random>

namespace duvo {
namespace {

using ScreenMetrics::Pixel;

// An RGBA image that fails the test on any read outside it.
struct Image {
    int width, height;
    // Stored row by row, so the pixel at (x, y) sits at y * width + x. The widening to size_t
    // comes before the multiplication, which keeps a large image from overflowing int.
    std::vector<Pixel> pixels;
    Image(int w, int h, Pixel fill) : width(w), height(h), pixels(static_cast<std::size_t>(w) * h, fill) {}
    // Paints up to but not including x1 and y1, clipped to the image because at() does no range
    // check. For example, fill(20, 16, 140, 56) covers 120 × 40 pixels.
    void fill(int x0, int y0, int x1, int y1, Pixel value) {
        for (int y = std::max(0, y0); y < std::min(height, y1); ++y)
            for (int x = std::max(0, x0); x < std::min(width, x1); ++x) at(x, y) = value;
    }
    Pixel& at(int x, int y) { return pixels[static_cast<std::size_t>(y) * width + x]; }
    // The callback captures this, so the image must outlive it and stay where it is. ADD_FAILURE
    // does not end the test: the metric gets a default pixel and runs on.
    ScreenMetrics::PixelReader reader() const {
        return [this](int x, int y) {
            if (x < 0 || y < 0 || x >= width || y >= height) {
                ADD_FAILURE() << "read outside the image at " << x << ", " << y;
                return Pixel{};
            }
            return pixels[static_cast<std::size_t>(y) * width + x];
        };
    }
    // Takes the red channel as the brightness, which is enough for the grey images used with it,
    // where red, green and blue are equal. Both returns have to deduce the same type, hence 0.0
    // and not 0.
    ScreenMetrics::LumaReader luma() const {
        return [this](int x, int y) {
            if (x < 0 || y < 0 || x >= width || y >= height) {
                ADD_FAILURE() << "read outside the image at " << x << ", " << y;
                return 0.0;
            }
            return pixels[static_cast<std::size_t>(y) * width + x].red;
        };
    }
};

constexpr Pixel white{255, 255, 255, 255};
constexpr Pixel capsuleBlue{120, 120, 240, 255};

TEST(ScreenMetrics, Capsule) {
    Image image(400, 200, white);
    image.fill(20, 16, 140, 56, capsuleBlue);  // 60 × 20 points at (10, 8), scale 2
    EXPECT_EQ(ScreenMetrics::capsule(2, image.width, image.height, image.reader()),
              (ScreenMetrics::Rect{10, 8, 60, 20}));

    Image wide(400, 200, white);
    // Colour, position and height stay as in the accepted case, so the width alone rules this one
    // out.
    wide.fill(20, 16, 260, 56, capsuleBlue);  // 120 points wide
    EXPECT_EQ(ScreenMetrics::capsule(2, wide.width, wide.height, wide.reader()), std::nullopt);

    Image green(400, 200, white);
    // Green is raised above red, 140 against 100, with blue unchanged: a strong blue alone does
    // not make a capsule.
    green.fill(20, 16, 140, 56, {100, 140, 240, 255});
    EXPECT_EQ(ScreenMetrics::capsule(2, green.width, green.height, green.reader()), std::nullopt);

    // A scale that is not finite or not positive reads nothing.
    for (double scale : {double(NAN), double(INFINITY), 0.0, -2.0})
        EXPECT_EQ(ScreenMetrics::capsule(scale, image.width, image.height, image.reader()), std::nullopt) << scale;
    // An image smaller than the search area is read only within itself.
    Image small(50, 10, capsuleBlue);
    EXPECT_EQ(ScreenMetrics::capsule(2, small.width, small.height, small.reader()), std::nullopt);
}

TEST(ScreenMetrics, PurplePixelsCountsOnlyTheTopFortyPoints) {
    Image image(300, 200, white);
    image.fill(0, 70, 10, 90, capsuleBlue);  // rows 70 ... 89 at scale 2: points 35 ... 44.5
    // Forty points end at row 80 at scale 2, so of the 20 painted rows only 70 ... 79 count, each
    // 10 pixels wide: 100.
    EXPECT_EQ(ScreenMetrics::purplePixels(2, image.width, image.height, image.reader()), 10 * 10);
    EXPECT_EQ(ScreenMetrics::purplePixels(NAN, image.width, image.height, image.reader()), 0);
    Image tiny(3, 2, capsuleBlue);
    // The limit is cut to the image's own two rows: 3 × 2 pixels.
    EXPECT_EQ(ScreenMetrics::purplePixels(2, tiny.width, tiny.height, tiny.reader()), 6);
}

TEST(ScreenMetrics, Corners) {
    Image opaque(200, 100, white);
    // A dark wedge of 5 pixels in the top-left corner, 3 in the bottom-right.
    for (int i = 0; i < 5; ++i) opaque.at(i, i) = {0, 0, 0, 255};
    for (int i = 0; i < 3; ++i) opaque.at(199 - i, 99 - i) = {10, 10, 10, 255};
    // Each corner is walked diagonally inwards, giving the number of transparent steps and then
    // the number of dark ones that follow. The first result is the top-left corner, the last the
    // bottom-right.
    auto result = ScreenMetrics::corners(opaque.width, opaque.height, opaque.reader());
    EXPECT_EQ(result[0], (ScreenMetrics::Corner{0, 5}));
    EXPECT_EQ(result[1], (ScreenMetrics::Corner{0, 0}));
    EXPECT_EQ(result[2], (ScreenMetrics::Corner{0, 0}));
    EXPECT_EQ(result[3], (ScreenMetrics::Corner{0, 3}));

    // Transparent black counts as transparent and not as dark, and the walk ends after 60 steps
    // although the shorter side has 100.
    Image clear(200, 100, {0, 0, 0, 0});
    for (const auto& corner : ScreenMetrics::corners(clear.width, clear.height, clear.reader()))
        EXPECT_EQ(corner, (ScreenMetrics::Corner{60, 0}));

    // Rounded corners: transparent for 4 steps, then dark for 2.
    Image rounded(100, 100, white);
    for (int i = 0; i < 4; ++i) rounded.at(i, i) = {0, 0, 0, 0};
    for (int i = 4; i < 6; ++i) rounded.at(i, i) = {5, 5, 5, 255};
    EXPECT_EQ(ScreenMetrics::corners(rounded.width, rounded.height, rounded.reader())[0],
              (ScreenMetrics::Corner{4, 2}));

    // Images smaller than the walk, or empty: nothing outside is read.
    Image small(10, 7, {0, 0, 0, 255});
    // The dark run ends at 7, the shorter side, where the next diagonal step would leave the
    // image.
    for (const auto& corner : ScreenMetrics::corners(small.width, small.height, small.reader()))
        EXPECT_EQ(corner, (ScreenMetrics::Corner{0, 7}));
    Image empty(0, 0, white);
    for (const auto& corner : ScreenMetrics::corners(0, 0, empty.reader()))
        EXPECT_EQ(corner, (ScreenMetrics::Corner{60, 0}));
}

TEST(ScreenMetrics, Sharpness) {
    // 430 × 286 is large enough at scale 1. One pixel less each way gives no value, which is
    // distinct from the 0.0 of a flat image.
    Image flat(430, 286, {90, 90, 90, 255});
    EXPECT_EQ(ScreenMetrics::sharpness(1, flat.width, flat.height, flat.luma()), 0.0);
    Image tight(429, 285, {90, 90, 90, 255});
    EXPECT_EQ(ScreenMetrics::sharpness(1, tight.width, tight.height, tight.luma()), std::nullopt);
    EXPECT_EQ(ScreenMetrics::sharpness(NAN, flat.width, flat.height, flat.luma()), std::nullopt);
    EXPECT_EQ(ScreenMetrics::sharpness(-1, flat.width, flat.height, flat.luma()), std::nullopt);

    // A checkerboard over the whole region: each pixel differs from its four neighbours by 100.
    Image checks(430, 286, {0, 0, 0, 255});
    for (int y = 0; y < checks.height; ++y)
        for (int x = 0; x < checks.width; ++x)
            if ((x + y) % 2) checks.at(x, y) = {100, 100, 100, 255};
    // At any one pixel the four differences have the same sign and add up to 400. The sign flips
    // from pixel to pixel, so the measure must not let them cancel out.
    EXPECT_EQ(ScreenMetrics::sharpness(1, checks.width, checks.height, checks.luma()), 400.0);
}

// Paints a 14-point square around each swatch centre, 28 pixels wide at scale 2. Colours go from 0
// ... 1 to whole levels up to 255.
Image drawnPatches(double windowHeight, double scale, int width, int height) {
    Image image(width, height, white);
    for (const auto& s : ColorPatches::swatches(windowHeight)) {
        const Pixel p{std::round(s.color.red * 255), std::round(s.color.green * 255), std::round(s.color.blue * 255),
                      255};
        image.fill(int((s.x - 7) * scale), int((s.y - 7) * scale), int((s.x + 7) * scale), int((s.y + 7) * scale), p);
    }
    return image;
}

TEST(ScreenMetrics, SwatchErrors) {
    const Image image = drawnPatches(300, 2, 1200, 600);
    const auto errors = ScreenMetrics::swatchErrors(300, 2, image.width, image.height, image.reader());
    ASSERT_TRUE(errors);
    ASSERT_EQ(errors->size(), 24u);
    // Drawn with whole levels: each error is the rounding of its colour, under half a level.
    for (double e : *errors) EXPECT_LE(std::fabs(e), 0.5);
    EXPECT_EQ((*errors)[0], 0.0);

    // Largest magnitude wins with its sign; ties go to the earlier channel.
    Image off = image;
    const auto red = ColorPatches::centre(0, 300);
    // One changed pixel moves the result by its full difference, so this must be the very pixel
    // that is read. Against pure red, 250 is 5 too low and 20 is 20 too high, giving 20; with 235
    // both are off by 20 and red gives -20.
    off.at(int(red.x * 2), int(red.y * 2)) = {250, 20, 0, 255};
    EXPECT_EQ((*ScreenMetrics::swatchErrors(300, 2, off.width, off.height, off.reader()))[0], 20);
    off.at(int(red.x * 2), int(red.y * 2)) = {235, 20, 0, 255};
    EXPECT_EQ((*ScreenMetrics::swatchErrors(300, 2, off.width, off.height, off.reader()))[0], -20);

    // Only the stated width shrinks; the reader still covers 1200 columns. The answer is no list
    // at all rather than a shorter one.
    EXPECT_EQ(ScreenMetrics::swatchErrors(300, 2, 500, 600, image.reader()), std::nullopt);
    EXPECT_EQ(ScreenMetrics::swatchErrors(NAN, 2, image.width, image.height, image.reader()), std::nullopt);
    EXPECT_EQ(ScreenMetrics::swatchErrors(300, INFINITY, image.width, image.height, image.reader()), std::nullopt);
}

// The count is in frames, so the result holds count * channels interleaved samples. The tone is in
// the first channel; further ones get a loud ±0.9 that flips every frame and would upset the level
// if the stride were ignored.
std::vector<float> sine(double frequency, double amplitude, int count, int channels = 1, double rate = 48'000) {
    std::vector<float> out;
    for (int i = 0; i < count; ++i) {
        const float v = static_cast<float>(amplitude * std::sin(2 * std::numbers::pi * frequency * i / rate));
        for (int c = 0; c < channels; ++c) out.push_back(c == 0 ? v : 0.9f * (i % 2 ? 1 : -1));
    }
    return out;
}

TEST(ToneDetector, Levels) {
    const ToneDetector low(1'000, 48'000);
    const ToneDetector high(3'000, 48'000);
    struct Case {
        const char* name;
        std::vector<float> samples;
        std::size_t stride;
        double lowLevel, highLevel;  // negative: below the threshold
    };
    // The fixed seed repeats the same noise on every run, so a failure can be reproduced.
    std::mt19937 random(7);
    std::uniform_real_distribution<float> noise(-0.02f, 0.02f);
    std::vector<float> hiss(480);
    for (auto& s : hiss) s = noise(random);
    const Case cases[] = {
        {"1 kHz", sine(1'000, 0.5, 480), 1, 0.5, -1},
        {"3 kHz", sine(3'000, 0.5, 480), 1, -1, 0.5},
        {"1 kHz left of stereo", sine(1'000, 0.5, 480, 2), 2, 0.5, -1},
        {"noise", hiss, 1, -1, -1},
        {"silence", std::vector<float>(480, 0), 1, -1, -1},
    };
    // 480 samples at 48 kHz are 10 ms: 10 whole cycles of 1 kHz and 30 of 3 kHz. Over whole cycles
    // the tones do not leak into each other, so a detector reads the amplitude 0.5 for its own
    // tone and next to nothing for the other.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const double l = low.level(c.samples, c.stride);
        const double h = high.level(c.samples, c.stride);
        if (c.lowLevel < 0) EXPECT_LT(l, low.threshold); else EXPECT_NEAR(l, c.lowLevel, 1e-3);
        if (c.highLevel < 0) EXPECT_LT(h, high.threshold); else EXPECT_NEAR(h, c.highLevel, 1e-3);
    }
    // Nothing to measure gives 0: no samples, fewer samples than one stride, or a stride of 0.
    EXPECT_EQ(low.level({}, 1), 0);
    EXPECT_EQ(low.level(sine(1'000, 0.5, 3), 4), 0);
    EXPECT_EQ(low.level(sine(1'000, 0.5, 3), 0), 0);
}

TEST(ToneDetector, Onsets) {
    // Not const, unlike the detectors above: onset() remembers earlier blocks, so the calls below
    // must stay in this order, with rising times.
    ToneDetector detector(1'000, 48'000);
    const auto tone = sine(1'000, 0.5, 480);
    const std::vector<float> silence(480, 0);
    // 10 ms blocks: the tone right away counts (nothing loud before), keeps sounding, stops,
    // and a second tone 0.2 s after the first ended is no new onset; one after 0.3 s is.
    EXPECT_EQ(detector.onset(tone, 1, 1.00), 1.00);
    EXPECT_EQ(detector.onset(tone, 1, 1.01), std::nullopt);
    EXPECT_EQ(detector.onset(silence, 1, 1.02), std::nullopt);
    // The last loud block began at 1.01, 0.21 earlier, which is too close. The tone at 1.53 comes
    // 0.31 after the one at 1.22 and counts; the onset returned is the time passed in.
    EXPECT_EQ(detector.onset(tone, 1, 1.22), std::nullopt);
    EXPECT_EQ(detector.onset(silence, 1, 1.23), std::nullopt);
    EXPECT_EQ(detector.onset(tone, 1, 1.53), 1.53);
}

}  // namespace
}  // namespace duvo
