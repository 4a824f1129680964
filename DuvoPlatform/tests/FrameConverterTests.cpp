/*
 * Tests the conversion between BGRA pictures and planar YUV in both directions. capturedFormat
 * makes video range YUV, either as new planes or by updating some rows of existing ones, and bgra
 * goes back according to the frame's fullRange flag. Results are held against known levels, a PSNR
 * floor or a second conversion of the same picture. The converter keeps BGRA buffers between
 * calls, which the pool test observes through their addresses.
 */
#include "DuvoPlatform/Video/FrameConverter.h"
#include "DuvoPlatform/Video/VideoError.h"
#include "TestPicture.h"

#include <gtest/gtest.h>

#include <cstring>

namespace duvo {
namespace {

using testing::movingPicture;
using testing::psnr;

TEST(FrameConverter, RoundTripKeepsThePicture) {
    FrameConverter converter;
    // 33x17 leaves a last chroma column and row that cover a single line of pixels; 66x34 is even,
    // but its chroma, 33x17, is not.
    for (auto [width, height] : {std::pair{320, 180}, {33, 17}, {66, 34}}) {
        auto source = movingPicture(width, height, 5);
        auto yuv = converter.capturedFormat(source);
        EXPECT_FALSE(yuv.fullRange);
        auto back = converter.bgra(yuv);
        EXPECT_EQ(back.width, width);
        EXPECT_EQ(back.height, height);
        // 4:2:0 blurs colour edges; a wrong matrix, range or a missed edge column costs far more.
        EXPECT_GT(psnr(source, back), 25.0) << width;
        // YUV carries no alpha here, so the way back has to fill it in as opaque.
        EXPECT_EQ(back.row(0)[3], 255);
    }
}

TEST(FrameConverter, VideoRangeKeepsBlackAndWhite) {
    FrameConverter converter;
    auto source = VideoFrame::make(16, 16);
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x)
            for (int c = 0; c < 3; ++c) source.row(y)[x * 4 + c] = x < 8 ? 0 : 255;
    auto yuv = converter.capturedFormat(source);
    // Video range puts black at luma 16 and white at 235; columns 0 and 15 lie well away from the
    // edge at 8.
    EXPECT_NEAR(yuv.planes[0][0], 16, 1);
    EXPECT_NEAR(yuv.planes[0][15], 235, 1);
    auto back = converter.bgra(yuv);
    EXPECT_LE(back.row(4)[0], 1);
    EXPECT_GE(back.row(4)[15 * 4 + 1], 254);
}

// Greys back to BGRA in either range the decoder may report: video range stretches 16-235 to
// the whole scale, full range keeps each level.
TEST(FrameConverter, GreysComeBackInTheRangeThePictureNames) {
    struct Case {
        bool fullRange;
        int luma;
        int grey;
    };
    // Video range greys are (luma - 16) * 255 / 219: 64 gives 55.9, so 56, and 128 gives 130.4, so
    // 130.
    for (const Case& c : {Case{false, 16, 0}, Case{false, 64, 56}, Case{false, 128, 130}, Case{false, 235, 255},
                          Case{true, 0, 0}, Case{true, 64, 64}, Case{true, 128, 128}, Case{true, 255, 255}}) {
        auto yuv = YuvFrame::make(6, 4);
        yuv.fullRange = c.fullRange;
        for (int y = 0; y < yuv.height; ++y) std::memset(yuv.planes[0] + y * yuv.strides[0], c.luma, std::size_t(yuv.width));
        // Chroma 128 is neutral, so the three colour channels come out equal.
        for (int plane = 1; plane < 3; ++plane)
            for (int y = 0; y < yuv.chromaHeight(); ++y)
                std::memset(yuv.planes[std::size_t(plane)] + y * yuv.strides[std::size_t(plane)], 128,
                            std::size_t(yuv.chromaWidth()));
        auto back = FrameConverter().bgra(yuv);
        for (int channel = 0; channel < 3; ++channel)
            EXPECT_NEAR(back.row(3)[5 * 4 + channel], c.grey, 2) << (c.fullRange ? "full " : "video ") << c.luma;
        EXPECT_EQ(back.row(3)[5 * 4 + 3], 255);
    }
}

TEST(FrameConverter, ConvertsOnlyTheChangedRowsIntoPlanesHoldingTheRest) {
    FrameConverter converter;
    const int width = 66, height = 41;
    auto before = movingPicture(width, height, 0);
    struct Case {
        int top, bottom;
    };
    // Odd edges widen to whole chroma rows; the last row of an odd height has chroma of its own.
    for (const Case& c : {Case{10, 20}, Case{11, 13}, Case{0, 1}, Case{40, 41}, Case{0, 41}}) {
        auto after = movingPicture(width, height, 0);
        for (int y = c.top; y < c.bottom; ++y)
            for (int x = 0; x < width * 4; ++x) after.row(y)[x] = std::uint8_t(after.row(y)[x] ^ 0x5A);
        auto planes = converter.capturedFormat(before);
        // The planes still hold the old picture, so a changed row missed here differs from the
        // whole conversion below. The bottom row is not included: 11 to 13 touches chroma rows 5
        // and 6 and so widens to 10 to 14, while row 40 of 41 has chroma row 20 to itself.
        converter.capturedFormat(after, planes, c.top, c.bottom);
        auto whole = converter.capturedFormat(after);
        for (int plane = 0; plane < 3; ++plane) {
            int rows = plane == 0 ? height : whole.chromaHeight();
            int columns = plane == 0 ? width : whole.chromaWidth();
            for (int y = 0; y < rows; ++y)
                ASSERT_EQ(0, std::memcmp(planes.planes[plane] + y * planes.strides[plane],
                                         whole.planes[plane] + y * whole.strides[plane], std::size_t(columns)))
                    << "plane " << plane << " row " << y << " for rows " << c.top << "-" << c.bottom;
        }
    }
}

TEST(FrameConverter, BgraBuffersComeFromOnePoolPerSize) {
    FrameConverter converter;
    auto small = converter.capturedFormat(movingPicture(64, 32, 0));
    auto large = converter.capturedFormat(movingPicture(96, 48, 0));
    // Only the address is kept, to be compared and not read, as the frame is gone by then.
    const std::uint8_t* first;
    {
        auto frame = converter.bgra(small);
        first = frame.pixels.get();
    }
    // Returned to the pool: the next frame of that size reuses it.
    EXPECT_EQ(converter.bgra(small).pixels.get(), first);
    {
        auto held = converter.bgra(small);
        // A buffer still held by a frame must not be handed out again.
        EXPECT_NE(converter.bgra(small).pixels.get(), held.pixels.get());
    }
    // Another size replaces the pool; going back makes a new one.
    auto other = converter.bgra(large);
    // Only the widths are checked from here on, since a new pool may happen to get an old address.
    EXPECT_EQ(other.width, 96);
    auto frame = converter.bgra(small);
    EXPECT_EQ(frame.width, 64);
}

TEST(FrameConverter, EmptyPicturesFail) {
    FrameConverter converter;
    EXPECT_THROW(converter.capturedFormat(VideoFrame{}), VideoError);
    EXPECT_THROW(converter.bgra(YuvFrame{}), VideoError);
}

}  // namespace
}  // namespace duvo
