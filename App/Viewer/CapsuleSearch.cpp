#include "App/Viewer/CapsuleSearch.h"

#include "DuvoKit/SelfCheck/ScreenMetrics.h"
#include "DuvoPlatform/Video/FrameSink.h"

namespace duvo {

std::optional<Point> CapsuleSearch::look(const YuvFrame& picture,
                                         const std::function<VideoFrame(const YuvFrame&)>& bgra) {
    double scale = 1;
    {
        std::lock_guard guard(lock_);
        if (picture.width != width_ || picture.height != height_) {
            width_ = picture.width;
            height_ = picture.height;
            tries_ = 0;
            finished_ = false;
        } else if (finished_) {
            return std::nullopt;
        }
        if (tries_ >= triesPerSize) return std::nullopt;
        tries_ += 1;
        if (!scale_) scale_ = FrameSink::scaleFor(picture.width, pointWidth_);
        scale = *scale_;
    }

    VideoFrame frame;
    try {
        frame = bgra(picture);
    } catch (const std::exception&) {
        return std::nullopt;
    }
    if (frame.isEmpty()) return std::nullopt;
    auto box = ScreenMetrics::capsule(scale, frame.width, frame.height, [&](int x, int y) {
        const std::uint8_t* pixel = frame.row(y) + x * 4;
        return ScreenMetrics::Pixel{double(pixel[2]), double(pixel[1]), double(pixel[0]), double(pixel[3])};
    });
    if (!box) return std::nullopt;
    {
        std::lock_guard guard(lock_);
        finished_ = true;
    }
    return Point{box->x + box->width / 2, box->y + box->height / 2};
}

int CapsuleSearch::tries() const {
    std::lock_guard guard(lock_);
    return tries_;
}

}  // namespace duvo
