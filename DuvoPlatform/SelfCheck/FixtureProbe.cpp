/*
 * Gets barcode values and a sharpness figure out of a frame's pixels. Each public function first
 * turns away a frame or window height it cannot use, then passes on the frame's size, the scale
 * and a lambda that gives one pixel's brightness. The lambda hides the pixel format, so both
 * counter functions share rows.
 */
#include "DuvoPlatform/SelfCheck/FixtureProbe.h"

#include "DuvoKit/SelfCheck/LatencyBarcode.h"
#include "DuvoKit/SelfCheck/ScreenMetrics.h"

#include <cmath>

namespace duvo::FixtureProbe {

namespace {

bool readable(const VideoFrame& frame, double windowHeight) {
    // A row shorter than four bytes a pixel would let luma read past its end. Infinity is greater
    // than 0, so it needs the finite check.
    return !frame.isEmpty() && frame.bytesPerRow >= frame.width * 4 && std::isfinite(windowHeight) && windowHeight > 0;
}

double luma(const VideoFrame& frame, int x, int y) {
    const std::uint8_t* pixel = frame.row(y) + std::size_t(x) * 4;
    // The weights add up to 1, so a white pixel of 255, 255, 255 stays 255.
    return 0.114 * pixel[0] + 0.587 * pixel[1] + 0.299 * pixel[2];
}

std::optional<Counters> rows(double windowHeight, int width, int height, const LatencyBarcode::LumaReader& luma) {
    // Pixels per point: 1600 pixels over 800 points give 2.
    const double scale = height / windowHeight;
    auto row = [&](int number) { return LatencyBarcode::read(number, windowHeight, scale, width, height, luma); };
    const auto pointer = row(1);
    if (!pointer) return std::nullopt;
    const auto keys = row(2);
    if (!keys) return std::nullopt;
    return Counters{*pointer, *keys, row(3).value_or(0)};
}

}  // namespace

std::optional<Counters> counters(const YuvFrame& frame, double windowHeight) {
    if (frame.isEmpty() || frame.strides[0] < frame.width || !std::isfinite(windowHeight) || windowHeight <= 0) {
        return std::nullopt;
    }
    return rows(windowHeight, frame.width, frame.height, [&](int x, int y) {
        // Rows are a stride apart, not a width: x 5, y 2 at a stride of 1984 is index 3973.
        return double(frame.planes[0][std::size_t(y) * std::size_t(frame.strides[0]) + std::size_t(x)]);
    });
}

std::optional<Counters> shownCounters(const VideoFrame& frame, double windowHeight) {
    if (!readable(frame, windowHeight)) return std::nullopt;
    return rows(windowHeight, frame.width, frame.height, [&](int x, int y) { return luma(frame, x, y); });
}

std::optional<std::uint32_t> drawnMilliseconds(const VideoFrame& frame, double windowHeight) {
    if (!readable(frame, windowHeight)) return std::nullopt;
    return LatencyBarcode::read(0, windowHeight, frame.height / windowHeight, frame.width, frame.height,
                                [&](int x, int y) { return luma(frame, x, y); });
}

std::optional<double> sharpness(const VideoFrame& frame, double windowHeight) {
    if (!readable(frame, windowHeight)) return std::nullopt;
    return ScreenMetrics::sharpness(frame.height / windowHeight, frame.width, frame.height,
                                    [&](int x, int y) { return luma(frame, x, y); });
}

}  // namespace duvo::FixtureProbe
