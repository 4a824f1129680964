/*
 * Checks the marks a test fixture draws and the code that reads them back: barcode rows holding
 * 32-bit values, the key, scroll and input states packed into such values, the motion phases, and
 * the colour swatches. The barcode tests paint rows into an in-memory grey image and decode them
 * through a reader callback that reports stray reads. The state tests need no image, since they
 * compare packed integers directly.
 */
#include "DuvoKit/SelfCheck/ColorPatches.h"
#include "DuvoKit/SelfCheck/FixtureInputState.h"
#include "DuvoKit/SelfCheck/FixtureKeyState.h"
#include "DuvoKit/SelfCheck/FixtureMotion.h"
#include "DuvoKit/SelfCheck/FixtureScrollState.h"
#include "DuvoKit/SelfCheck/LatencyBarcode.h"

#include <gtest/gtest.h>

#include <cmath>

namespace duvo {
namespace {

// A grey image that fails the test on any read outside it.
struct LumaImage {
    // Pixels are stored row by row, so (x, y) is at y * width + x. The cast to size_t comes before
    // the multiplication, which keeps large sizes from overflowing int.
    int width, height;
    std::vector<double> pixels;
    LumaImage(int w, int h, double fill) : width(w), height(h), pixels(static_cast<std::size_t>(w) * h, fill) {}
    // Covers each pixel the rectangle touches, clipped to the image. The near edge is cut down and
    // the far edge rounded up, so an edge at 4.5 still paints pixel 4.
    void fill(double x0, double y0, double x1, double y1, double value) {
        for (int y = std::max(0, int(y0)); y < std::min(height, int(std::ceil(y1))); ++y)
            for (int x = std::max(0, int(x0)); x < std::min(width, int(std::ceil(x1))); ++x)
                pixels[static_cast<std::size_t>(y) * width + x] = value;
    }
    // The callback holds a pointer to this image, so the image must outlive it. A stray read is
    // recorded as a failure without stopping the test, hence the 0.0 that follows.
    LatencyBarcode::LumaReader reader() const {
        return [this](int x, int y) {
            if (x < 0 || y < 0 || x >= width || y >= height) {
                ADD_FAILURE() << "read outside the image at " << x << ", " << y;
                return 0.0;
            }
            return pixels[static_cast<std::size_t>(y) * width + x];
        };
    }
};

// Draws one barcode row the way the fixture does: cell rectangles in points, times the scale.
void drawRow(LumaImage& image, int row, std::uint32_t value, double windowHeight, double scale, double white,
             double black) {
    const auto cells = LatencyBarcode::pattern(value);
    // Each cell is painted 6 by 8 points around its centre, with white for a set cell and black
    // for a clear one.
    for (int c = 0; c < LatencyBarcode::cells; ++c) {
        const auto centre = LatencyBarcode::centre(c, row, windowHeight);
        image.fill((centre.x - 3) * scale, (centre.y - 4) * scale, (centre.x + 3) * scale, (centre.y + 4) * scale,
                   cells[c] ? white : black);
    }
}

TEST(LatencyBarcode, Pattern) {
    // Cells 0 and 1 are the white and black references, followed by the 32 bits from the highest
    // down, so cell c holds bit 33 - c. The value starts with binary 0001, which makes cell 5, bit
    // 28, the first set one.
    const auto a = LatencyBarcode::pattern(0x12345678);
    EXPECT_TRUE(a[0]);
    EXPECT_FALSE(a[1]);
    EXPECT_FALSE(a[2]);
    EXPECT_FALSE(a[3]);
    EXPECT_FALSE(a[4]);
    EXPECT_TRUE(a[5]);
    EXPECT_TRUE(a[33] == false);  // 0x...78 ends in bit 0 = 0
    const auto zero = LatencyBarcode::pattern(0);
    EXPECT_TRUE(zero[0]);
    for (int i = 1; i < 34; ++i) EXPECT_FALSE(zero[i]);
}

TEST(LatencyBarcode, RowsRoundTripThroughADrawnImage) {
    const double windowHeight = 300;
    for (const double scale : {1.0, 2.0, 1.5}) {
        // The mid-grey background matches neither colour, so a sample taken beside a cell would
        // not pass as a clean black or white.
        LumaImage image(int(300 * scale), int(windowHeight * scale), 128);
        const std::uint32_t values[] = {0x12345678, 0, 0xFFFFFFFF, 0x80000001};
        // The four rows are drawn before the first is read, so a row that spills into its
        // neighbour is noticed.
        for (int row = 0; row < 4; ++row) drawRow(image, row, values[row], windowHeight, scale, 255, 0);
        for (int row = 0; row < 4; ++row) {
            EXPECT_EQ(LatencyBarcode::read(row, windowHeight, scale, image.width, image.height, image.reader()),
                      values[row])
                << "scale " << scale << " row " << row;
        }
    }
}

TEST(LatencyBarcode, RefusesWeakReferencesAndRowsOutside) {
    LumaImage image(300, 300, 128);
    drawRow(image, 0, 0xCAFE, 300, 1, 160, 100);  // references exactly 60 apart
    EXPECT_EQ(LatencyBarcode::read(0, 300, 1, 300, 300, image.reader()), std::nullopt);
    // The references must differ by more than 60: 160 - 100 is refused, and 161 - 100 decodes. The
    // image then holds a readable row 0, so the refusals below come from the geometry.
    drawRow(image, 0, 0xCAFE, 300, 1, 161, 100);
    EXPECT_EQ(LatencyBarcode::read(0, 300, 1, 300, 300, image.reader()), 0xCAFEu);

    // Cells past the right edge, rows above the top, a window taller than the image, and
    // scales that are not finite: nothing is read outside and nothing decodes.
    EXPECT_EQ(LatencyBarcode::read(0, 300, 1, 200, 300, image.reader()), std::nullopt);
    EXPECT_EQ(LatencyBarcode::read(40, 300, 1, 300, 300, image.reader()), std::nullopt);
    EXPECT_EQ(LatencyBarcode::read(0, 900, 1, 300, 300, image.reader()), std::nullopt);
    EXPECT_EQ(LatencyBarcode::read(0, 300, NAN, 300, 300, image.reader()), std::nullopt);
    EXPECT_EQ(LatencyBarcode::read(0, 300, INFINITY, 300, 300, image.reader()), std::nullopt);
    EXPECT_EQ(LatencyBarcode::read(0, 300, 1, 0, 0, image.reader()), std::nullopt);
    // 33 brightness values are one short of the two references and 32 bits.
    EXPECT_EQ(LatencyBarcode::decode(std::vector<double>(33, 255)), std::nullopt);
}

TEST(LatencyBarcode, Latency) {
    const double now = 1'700'000'000'123.75;
    // The barcode carries just the low 32 bits of the time. Drawn 250 before the whole part of
    // now, it gives 250.75, because the fraction of now is kept.
    const auto encoded = static_cast<std::uint32_t>(1'700'000'000'123ull - 250);
    EXPECT_EQ(LatencyBarcode::latency(encoded, now), 250.75);
    EXPECT_EQ(LatencyBarcode::latency(static_cast<std::uint32_t>(1'700'000'000'123ull - 10'000), now), std::nullopt);
    // A time ahead of now wraps to a huge difference and is refused, just as one about 10,000 old
    // is.
    EXPECT_EQ(LatencyBarcode::latency(static_cast<std::uint32_t>(1'700'000'000'123ull + 5), now), std::nullopt);
    // Drawn just before the 32-bit time wrapped, read just after.
    EXPECT_EQ(LatencyBarcode::latency(0xFFFFFFF0u, 4294967296.0 + 20), 36);
    // A clock that is negative or not finite gives no latency.
    EXPECT_EQ(LatencyBarcode::latency(0, -1), std::nullopt);
    EXPECT_EQ(LatencyBarcode::latency(0, NAN), std::nullopt);
    EXPECT_EQ(LatencyBarcode::latency(0, INFINITY), std::nullopt);
    // A clock far beyond 64 bits must be reduced modulo 2^32 while still a double, since
    // converting it to an integer directly is undefined.
    EXPECT_TRUE(LatencyBarcode::latency(static_cast<std::uint32_t>(std::fmod(1e300, 4294967296.0)), 1e300));
}

TEST(FixtureKeyState, Hash) {
    // The results equal the 32-bit FNV-1a hash with its upper and lower halves XORed. For empty
    // text that is the basis 0x811C9DC5, and 0x811C ^ 0x9DC5 = 0x1CD9 = 7385.
    EXPECT_EQ(FixtureKeyState::hash(""), 7'385);
    EXPECT_EQ(FixtureKeyState::hash("a"), 52'512);
    EXPECT_EQ(FixtureKeyState::hash("abc"), 62'284);
}

TEST(FixtureStates, Encodings) {
    EXPECT_EQ(FixtureKeyState({3, 7, 0xBEEF}).encoded(), 0x0307BEEFu);
    EXPECT_EQ(FixtureKeyState::decode(0x0307BEEF), FixtureKeyState({3, 7, 0xBEEF}));
    // The offset is stored plus 20,000 in the upper 16 bits: -150 becomes 19,850, or 0x4D8A. The
    // other two fields take one byte each.
    EXPECT_EQ(FixtureScrollState({-150, 12, 5}).encoded(), 0x4D8A0C05u);
    EXPECT_EQ(FixtureScrollState::decode(0x4D8A0C05), FixtureScrollState({-150, 12, 5}));
    EXPECT_EQ(FixtureScrollState({-30'000, 0, 0}).encoded() >> 16, 0u);
    EXPECT_EQ(FixtureScrollState::decode(FixtureScrollState({-30'000, 0, 0}).encoded()).offset, -20'000);
    // 45,535 + 20,000 = 65,535 is the largest offset that fits, and values outside the range are
    // clamped. The clamp has to come before the addition, or INT64_MAX would overflow.
    EXPECT_EQ(FixtureScrollState::decode(FixtureScrollState({45'535, 1, 2}).encoded()).offset, 45'535);
    EXPECT_EQ(FixtureScrollState::decode(FixtureScrollState({INT64_MAX, 1, 2}).encoded()).offset, 45'535);
    EXPECT_EQ(FixtureScrollState::decode(FixtureScrollState({INT64_MIN, 1, 2}).encoded()).offset, -20'000);
    // Here the first field takes the lowest byte, the reverse of the key state's order.
    const FixtureInputState input{1, 2, 3, 4};
    EXPECT_EQ(input.encoded(), 0x04030201u);
    EXPECT_EQ(FixtureInputState::decode(0x04030201), input);
}

TEST(FixtureMotion, Phases) {
    // The cycle repeats after 6,000. Motion fills the first 2,000 and the frozen phase begins at
    // 2,100, so from 2,000 to 2,099 neither function returns true.
    EXPECT_TRUE(FixtureMotion::isMoving(0));
    EXPECT_TRUE(FixtureMotion::isMoving(1'999));
    EXPECT_FALSE(FixtureMotion::isMoving(2'000));
    EXPECT_TRUE(FixtureMotion::isMoving(6'000));
    EXPECT_FALSE(FixtureMotion::isFrozen(2'099));
    EXPECT_TRUE(FixtureMotion::isFrozen(2'100));
    EXPECT_TRUE(FixtureMotion::isFrozen(5'999));
    EXPECT_FALSE(FixtureMotion::isFrozen(6'000));
}

TEST(ColorPatches, Swatches) {
    const auto swatches = ColorPatches::swatches(600);
    ASSERT_EQ(swatches.size(), 24u);
    // Order and position are both pinned, since these comparisons cover the colour and the
    // coordinates of a swatch.
    EXPECT_EQ(swatches.front(), (ColorPatches::Swatch{{1, 0, 0}, 267, 587}));
    EXPECT_EQ(swatches.back(), (ColorPatches::Swatch{{1, 1, 1}, 537, 569}));
    EXPECT_EQ(swatches[8].color, (ColorPatches::Color{0, 0, 0}));
}

}  // namespace
}  // namespace duvo
