/*
 * Allocates zeroed pixel memory for BGRA and planar 4:2:0 pictures; a size that is not positive
 * gives an empty frame without memory.
 */
#include "DuvoPlatform/Video/VideoFrame.h"

#include <vector>

namespace duvo {

VideoFrame VideoFrame::make(int width, int height) {
    VideoFrame frame;
    if (width <= 0 || height <= 0) return frame;
    frame.width = width;
    frame.height = height;
    frame.bytesPerRow = width * 4;
    frame.pixels = std::shared_ptr<std::uint8_t[]>(new std::uint8_t[std::size_t(frame.bytesPerRow) * height]());
    return frame;
}

YuvFrame YuvFrame::make(int width, int height) {
    YuvFrame frame;
    if (width <= 0 || height <= 0) return frame;
    frame.width = width;
    frame.height = height;
    int chromaWidth = frame.chromaWidth();
    int chromaHeight = frame.chromaHeight();
    std::size_t lumaBytes = std::size_t(width) * height;
    std::size_t chromaBytes = std::size_t(chromaWidth) * chromaHeight;
    // One block holds all three planes: a 5x3 picture takes 15 luma bytes and twice 3x2 chroma
    // bytes, 27 in all.
    auto bytes = std::make_shared<std::vector<std::uint8_t>>(lumaBytes + 2 * chromaBytes);
    frame.planes = {bytes->data(), bytes->data() + lumaBytes, bytes->data() + lumaBytes + chromaBytes};
    frame.strides = {width, chromaWidth, chromaWidth};
    // The planes point into this block, so it has to live as long as they do.
    frame.storage = bytes;
    return frame;
}

}  // namespace duvo
