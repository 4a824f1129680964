/*
 * Draws a known YUV frame through a VideoLayerView in a shown window, grabs the window and
 * compares its pixels with reference values. Except in the saturation test, which compares the
 * channels with each other, the reference is FrameConverter's BGRA output for the same frame.
 * Saturation, opacity and background are set on a Stage before its single draw, so the first
 * presented picture already has them. The graphics API is process-wide state, which the software
 * test changes and puts back.
 */
#include "App/Viewer/VideoLayerView.h"

#include "DuvoPlatform/Video/FrameConverter.h"
#include "TestSupport.h"

#include <QQuickWindow>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

namespace duvo {
namespace {

// Four blocks of colour, 16 pixels on each side so every block has chroma of its own.
YuvFrame blocks(int width, int height) {
    struct Colour {
        std::uint8_t y, cb, cr;
    };
    const Colour colours[4] = {{81, 90, 240}, {145, 54, 34}, {41, 240, 110}, {180, 128, 128}};
    YuvFrame frame = YuvFrame::make(width, height);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // The row of blocks picks the pair and the column the entry in it: pixel (20, 5) gives
            // 0 * 2 + 1 = 1, the second colour. The pattern repeats every 32 pixels.
            const Colour& colour = colours[(y / 16 % 2) * 2 + (x / 16 % 2)];
            frame.planes[0][y * frame.strides[0] + x] = colour.y;
            // Chroma has half the resolution both ways, so one sample is written for each 2 by 2
            // group, at its even corner; a block gets 8 by 8 of them.
            if (x % 2 == 0 && y % 2 == 0) {
                frame.planes[1][(y / 2) * frame.strides[1] + x / 2] = colour.cb;
                frame.planes[2][(y / 2) * frame.strides[2] + x / 2] = colour.cr;
            }
        }
    }
    return frame;
}

// The largest difference over the three colour channels. `expected` is in blue, green, red order,
// and a fourth byte is not read.
int channelError(QRgb drawn, const std::uint8_t* expected) {
    int error = std::abs(qBlue(drawn) - expected[0]);
    error = std::max(error, std::abs(qGreen(drawn) - expected[1]));
    return std::max(error, std::abs(qRed(drawn) - expected[2]));
}

// A window of `side` points showing one sink through the item.
struct Stage {
    std::shared_ptr<FrameSink> sink;
    QQuickWindow window;
    VideoLayerView* view;
    std::atomic<int> presented{0};

    explicit Stage(int side) : sink(FrameSink::make(side)) {
        window.resize(side, side);
        view = new VideoLayerView(sink, window.contentItem());
        view->setSize(QSizeF(side, side));
        sink->onPresented = [this] { presented += 1; };
        window.show();
    }
    // The callback captures this Stage, while the sink is shared and may outlive it, so it is
    // detached before the members are destroyed.
    ~Stage() { sink->onPresented = nullptr; }

    QImage draw(const YuvFrame& frame) {
        sink->submit(frame);
        // The count is not reset, so this waits only for a Stage's first frame. A timeout gives a
        // null image, which callers must check before reading pixels.
        if (!test::runUntil([&] { return presented > 0; })) return {};
        return window.grabWindow().convertToFormat(QImage::Format_RGB32);
    }
};

TEST(VideoLayerView, DrawsTheDecodedPlanesAsTheConverterWould) {
    Stage stage(64);
    YuvFrame frame = blocks(64, 64);
    QImage drawn = stage.draw(frame);
    ASSERT_FALSE(drawn.isNull());
    EXPECT_EQ(stage.window.rendererInterface()->graphicsApi(), QSGRendererInterface::OpenGL);
    // The sampling below takes window points as image pixels; a display scale of 2 would give a
    // 128 by 128 grab and stop here.
    ASSERT_EQ(drawn.size(), QSize(64, 64));
    FrameConverter converter;
    VideoFrame expected = converter.bgra(frame);
    int worst = 0;
    // Samples fall at 4, 12, 20 and so on, at least 4 pixels from the block boundaries at
    // multiples of 16, so chroma smoothing across an edge does not count as an error.
    for (int y = 4; y < 64; y += 8) {
        for (int x = 4; x < 64; x += 8) {
            worst = std::max(worst, channelError(drawn.pixel(x, y), expected.row(y) + x * 4));
        }
    }
    EXPECT_LE(worst, 2);
    EXPECT_EQ(stage.sink->failed(), 0);
}

TEST(VideoLayerView, TheSoftwareSceneGraphDrawsTheConvertedPicture) {
    // The software scene graph draws no custom material: the item converts and draws an image.
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    {
        Stage stage(64);
        YuvFrame frame = blocks(64, 64);
        QImage drawn = stage.draw(frame);
        ASSERT_FALSE(drawn.isNull());
        // The backend is chosen once per process, with its first window (ctest runs each test
        // in a process of its own).
        if (stage.window.rendererInterface()->graphicsApi() != QSGRendererInterface::Software) {
            // GTEST_SKIP returns from the test, so the reset at its end would not run.
            QQuickWindow::setGraphicsApi(QSGRendererInterface::OpenGL);
            GTEST_SKIP() << "another window chose the scene graph backend before";
        }
        VideoFrame expected = FrameConverter().bgra(frame);
        int worst = 0;
        for (int y = 4; y < 64; y += 8) {
            for (int x = 4; x < 64; x += 8) worst = std::max(worst, channelError(drawn.pixel(x, y), expected.row(y) + x * 4));
        }
        EXPECT_LE(worst, 2);
    }
    QQuickWindow::setGraphicsApi(QSGRendererInterface::OpenGL);
}

TEST(VideoLayerView, SaturationZeroDrawsGrey) {
    Stage stage(32);
    stage.view->setSaturation(0);
    QImage drawn = stage.draw(blocks(32, 32));
    ASSERT_FALSE(drawn.isNull());
    QRgb pixel = drawn.pixel(4, 4);  // a red block
    // Grey means equal channels; 2 levels are left for rounding.
    EXPECT_LE(std::abs(qRed(pixel) - qGreen(pixel)), 2);
    EXPECT_LE(std::abs(qGreen(pixel) - qBlue(pixel)), 2);
}

// The greyed picture of a lost host lets the window's background through; an opaque one none.
TEST(VideoLayerView, ATranslucentPictureIsBlendedOverTheWindow) {
    for (double opacity : {1.0, 0.35}) {
        SCOPED_TRACE(opacity);
        Stage stage(64);
        stage.window.setColor(Qt::white);
        stage.view->setOpacity(opacity);
        YuvFrame frame = blocks(64, 64);
        QImage drawn = stage.draw(frame);
        ASSERT_FALSE(drawn.isNull());
        VideoFrame expected = FrameConverter().bgra(frame);
        int worst = 0;
        for (int y = 4; y < 64; y += 8) {
            for (int x = 4; x < 64; x += 8) {
                const std::uint8_t* picture = expected.row(y) + x * 4;
                std::uint8_t blended[3];
                for (int channel = 0; channel < 3; ++channel) {
                    // Source-over blending on white: at opacity 0.35 a channel of 100 becomes 35 +
                    // 165.75, rounded to 201. At 1.0 the picture's value stays as it is.
                    blended[channel] = std::uint8_t(std::lround(picture[channel] * opacity + 255 * (1 - opacity)));
                }
                worst = std::max(worst, channelError(drawn.pixel(x, y), blended));
            }
        }
        // One level more than for the unblended pictures, as blending rounds once more.
        EXPECT_LE(worst, 3);
    }
}

}  // namespace
}  // namespace duvo
