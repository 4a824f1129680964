#pragma once

// A moving test picture for the codec tests and the benchmark: a soft gradient (like a window
// background), a block of fine stripes (like text) and a coloured square that moves every
// frame, so each frame differs from the one before.

#include "DuvoPlatform/Video/VideoFrame.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace duvo::testing {

inline VideoFrame movingPicture(int width, int height, int index) {
    VideoFrame frame = VideoFrame::make(width, height);
    int squareSize = std::max(8, height / 5);
    int squareX = (index * 7) % std::max(1, width - squareSize);
    int squareY = (index * 3) % std::max(1, height - squareSize);
    for (int y = 0; y < height; ++y) {
        std::uint8_t* row = frame.row(y);
        for (int x = 0; x < width; ++x) {
            std::uint8_t* pixel = row + x * 4;
            int blue = 60 + 120 * x / width;
            int green = 50 + 150 * y / height;
            int red = 110 + (x + y + index) % 64;
            if (y > height / 2 && y < height / 2 + height / 6 && x > width / 8 && x < width / 2) {
                int stripe = ((x / 2 + index) % 4 < 2) != (y % 6 < 3);
                blue = green = red = stripe ? 20 : 235;
            }
            if (x >= squareX && x < squareX + squareSize && y >= squareY && y < squareY + squareSize) {
                blue = 30;
                green = 200;
                red = 240;
            }
            pixel[0] = std::uint8_t(blue);
            pixel[1] = std::uint8_t(green);
            pixel[2] = std::uint8_t(red);
            pixel[3] = 255;
        }
    }
    return frame;
}

// Peak signal-to-noise ratio over the blue, green and red channels, in decibels.
inline double psnr(const VideoFrame& a, const VideoFrame& b) {
    double squares = 0;
    std::int64_t count = 0;
    int width = std::min(a.width, b.width);
    int height = std::min(a.height, b.height);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            for (int channel = 0; channel < 3; ++channel) {
                double difference = double(a.row(y)[x * 4 + channel]) - double(b.row(y)[x * 4 + channel]);
                squares += difference * difference;
                ++count;
            }
        }
    }
    if (squares == 0) return 99;
    return 10 * std::log10(255.0 * 255.0 / (squares / double(count)));
}

}  // namespace duvo::testing
