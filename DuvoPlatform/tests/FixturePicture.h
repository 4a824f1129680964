#pragma once

// A captured picture of the fixture application's window as its barcode reader expects it:
// barcode row 0 holds a draw time, drawn at a given number of pixels per point.

#include "DuvoKit/SelfCheck/LatencyBarcode.h"
#include "DuvoPlatform/Video/VideoFrame.h"

#include <cmath>
#include <cstdint>

namespace duvo::fixtures {

inline VideoFrame fixturePicture(int widthPoints, int heightPoints, std::uint32_t drawn, int scale = 1) {
    VideoFrame frame = VideoFrame::make(widthPoints * scale, heightPoints * scale);
    const auto cells = LatencyBarcode::pattern(drawn);
    for (int cell = 0; cell < LatencyBarcode::cells; ++cell) {
        const Point centre = LatencyBarcode::centre(cell, 0, heightPoints);
        const std::uint8_t level = cells[std::size_t(cell)] ? 255 : 0;
        // Two points either side of the centre: inside the cell at any scale.
        for (int y = int(std::lround((centre.y - 3) * scale)); y <= int(std::lround((centre.y + 3) * scale)); ++y) {
            for (int x = int(std::lround((centre.x - 2) * scale)); x <= int(std::lround((centre.x + 2) * scale)); ++x) {
                std::uint8_t* pixel = frame.row(y) + x * 4;
                pixel[0] = pixel[1] = pixel[2] = level;
                pixel[3] = 255;
            }
        }
    }
    return frame;
}

}  // namespace duvo::fixtures
