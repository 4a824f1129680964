#include "DuvoPlatform/SelfCheck/FixtureProbe.h"

#include "DuvoKit/SelfCheck/LatencyBarcode.h"
#include "DuvoKit/SelfCheck/ScreenMetrics.h"

#include <cmath>

namespace duvo::FixtureProbe {

namespace {

bool readable(const VideoFrame& frame, double windowHeight) {
    return !frame.isEmpty() && frame.bytesPerRow >= frame.width * 4 && std::isfinite(windowHeight) && windowHeight > 0;
}

double luma(const VideoFrame& frame, int x, int y) {
    const std::uint8_t* pixel = frame.row(y) + std::size_t(x) * 4;
    return 0.114 * pixel[0] + 0.587 * pixel[1] + 0.299 * pixel[2];
}

}  // namespace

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
