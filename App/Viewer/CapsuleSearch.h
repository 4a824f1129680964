#pragma once

#include "DuvoKit/Core/Geometry.h"
#include "DuvoPlatform/Video/VideoFrame.h"

#include <functional>
#include <mutex>
#include <optional>

namespace duvo {

// Looks, in the first shown frames of a window, for the remote window's title capsule in its
// top-left corner; its centre is where the local window buttons go. Up to 30 frames per frame
// size; a new size starts over with the scale found first.
class CapsuleSearch {
public:
    static constexpr int triesPerSize = 30;

    explicit CapsuleSearch(double pointWidth) : pointWidth_(pointWidth) {}

    // The capsule's centre in points from the remote window's top-left corner. `bgra` makes the
    // picture's BGRA form; it is called only for frames that are searched.
    std::optional<Point> look(const YuvFrame& picture, const std::function<VideoFrame(const YuvFrame&)>& bgra);

    int tries() const;

private:
    const double pointWidth_;
    mutable std::mutex lock_;
    int tries_ = 0;
    bool finished_ = false;
    int width_ = 0;
    int height_ = 0;
    std::optional<double> scale_;
};

}  // namespace duvo
