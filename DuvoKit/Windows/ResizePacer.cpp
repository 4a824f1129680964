/*
 * Numbers each request as it goes out and reads an answer only against the latest number, so a
 * late answer to an older request changes nothing.
 */
#include "DuvoKit/Windows/ResizePacer.h"

#include <cmath>

namespace duvo {

std::optional<Size> ResizePacer::send(Size size, double now, bool final) {
    const Size rounded{std::round(size.width), std::round(size.height)};
    if (lastSize_ && *lastSize_ == rounded) return std::nullopt;
    // A final size skips the interval but not the repeat check above. A size held back here leaves
    // the state as it was.
    if (!final && now - lastSent_ < interval) return std::nullopt;
    lastSent_ = now;
    lastSize_ = rounded;
    ++number_;
    return rounded;
}

std::optional<Size> ResizePacer::learn(Size accepted, std::int64_t number) {
    if (number < 1 || number != number_ || !lastSize_) return std::nullopt;
    bool learned = false;
    // A window that stayed wider (taller) than asked has reached its application's minimum.
    if (accepted.width - lastSize_->width > 0.5) {
        // Asked for 300 and answered with 420, the width minimum becomes 420.
        minimum_.width = accepted.width;
        learned = true;
    }
    if (accepted.height - lastSize_->height > 0.5) {
        minimum_.height = accepted.height;
        learned = true;
    }
    if (!learned) return std::nullopt;
    // A side with no minimum learned yet is given as 0.
    return Size{minimum_.width.value_or(0), minimum_.height.value_or(0)};
}

std::optional<Size> ResizePacer::snap(Size to, std::int64_t number, Size current) const {
    if (number != number_) return std::nullopt;
    if (std::abs(to.width - current.width) > 0.5 || std::abs(to.height - current.height) > 0.5) return to;
    return std::nullopt;
}

}  // namespace duvo
