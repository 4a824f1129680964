#pragma once

#include "DuvoPlatform/Video/VideoFrame.h"

#include <memory>
#include <mutex>

namespace duvo {

// Converts pictures between BGRA and 4:2:0 with one fixed colour description: BT.709
// primaries and the sRGB transfer function throughout, the BT.601 matrix in video range for
// 4:2:0 (what the encoder signals in its stream). The host's conversion to 4:2:0 is
// libyuv's SIMD one (a 1280x720 frame took libswscale 4 ms), in video range; so is the
// viewer's way back to BGRA, which the software renderer runs on the main thread for every
// picture of every window. BGRA results come from a small pool of buffers for the
// latest picture size. Any thread; one lock serialises the pool and every conversion.
// Failures throw VideoError::conversion.
class FrameConverter {
public:
    FrameConverter();
    ~FrameConverter();
    FrameConverter(const FrameConverter&) = delete;
    FrameConverter& operator=(const FrameConverter&) = delete;

    // A decoded picture as BGRA, in a buffer from the pool for its size.
    VideoFrame bgra(const YuvFrame& source);
    // A captured picture in the encoder's form, in a new buffer.
    YuvFrame capturedFormat(const VideoFrame& source);
    // The same into planes the caller owns, at least as large as the source.
    void capturedFormat(const VideoFrame& source, const YuvFrame& destination);
    // Only the rows from `top` up to `bottom` (widened to whole chroma rows) into planes that
    // already hold the rest of the picture.
    void capturedFormat(const VideoFrame& source, const YuvFrame& destination, int top, int bottom);

private:
    struct Pool;
    std::shared_ptr<Pool> bgraPool(int width, int height);

    std::mutex lock_;
    std::shared_ptr<Pool> pool_;
};

}  // namespace duvo
