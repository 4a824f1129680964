#include "DuvoPlatform/Video/FrameConverter.h"

#include "DuvoPlatform/Video/VideoError.h"

extern "C" {
#include <libavutil/error.h>
}

#include <libyuv/convert_argb.h>
#include <libyuv/convert_from_argb.h>

#include <algorithm>
#include <cerrno>
#include <vector>

namespace duvo {

// One pool at a time, for the latest BGRA size. A buffer returns to its pool when the last
// frame sharing it goes away; once the pool has been replaced, it is freed instead.
struct FrameConverter::Pool {
    int width = 0;
    int height = 0;
    std::mutex lock;
    std::vector<std::uint8_t*> free;

    ~Pool() {
        for (auto* buffer : free) delete[] buffer;
    }

    std::size_t byteCount() const { return std::size_t(width) * 4 * std::size_t(height); }
};

FrameConverter::FrameConverter() = default;

FrameConverter::~FrameConverter() = default;

std::shared_ptr<FrameConverter::Pool> FrameConverter::bgraPool(int width, int height) {
    if (pool_ && pool_->width == width && pool_->height == height) return pool_;
    auto pool = std::make_shared<Pool>();
    pool->width = width;
    pool->height = height;
    pool_ = pool;
    return pool;
}

VideoFrame FrameConverter::bgra(const YuvFrame& source) {
    if (source.isEmpty()) throw VideoError::conversion(AVERROR(EINVAL));
    std::lock_guard guard(lock_);
    auto pool = bgraPool(source.width, source.height);

    std::uint8_t* buffer = nullptr;
    {
        std::lock_guard poolGuard(pool->lock);
        if (!pool->free.empty()) {
            buffer = pool->free.back();
            pool->free.pop_back();
        }
    }
    if (!buffer) buffer = new (std::nothrow) std::uint8_t[pool->byteCount()];
    if (!buffer) throw VideoError::conversion(AVERROR(ENOMEM));
    std::weak_ptr<Pool> home = pool;
    std::shared_ptr<std::uint8_t[]> pixels(buffer, [home](std::uint8_t* bytes) {
        if (auto owner = home.lock()) {
            std::lock_guard poolGuard(owner->lock);
            owner->free.push_back(bytes);
            return;
        }
        delete[] bytes;
    });

    VideoFrame frame;
    frame.width = source.width;
    frame.height = source.height;
    frame.bytesPerRow = source.width * 4;
    frame.pixels = std::move(pixels);
    // libyuv's "ARGB" is BGRA in memory; I420 is BT.601 in video range, J420 in full range.
    auto convert = source.fullRange ? libyuv::J420ToARGB : libyuv::I420ToARGB;
    if (convert(source.planes[0], source.strides[0], source.planes[1], source.strides[1], source.planes[2],
                source.strides[2], frame.pixels.get(), frame.bytesPerRow, source.width, source.height) != 0)
        throw VideoError::conversion(AVERROR(EINVAL));
    return frame;
}

YuvFrame FrameConverter::capturedFormat(const VideoFrame& source) {
    if (source.isEmpty()) throw VideoError::conversion(AVERROR(EINVAL));
    YuvFrame frame = YuvFrame::make(source.width, source.height);
    capturedFormat(source, frame);
    return frame;
}

void FrameConverter::capturedFormat(const VideoFrame& source, const YuvFrame& destination) {
    capturedFormat(source, destination, 0, source.height);
}

void FrameConverter::capturedFormat(const VideoFrame& source, const YuvFrame& destination, int top, int bottom) {
    if (source.isEmpty() || destination.isEmpty() || destination.width < source.width ||
        destination.height < source.height)
        throw VideoError::conversion(AVERROR(EINVAL));
    // A chroma sample covers two rows: start on an even row, end after an odd one.
    top = std::clamp(top, 0, source.height) & ~1;
    bottom = std::clamp(bottom + (bottom & 1), 0, source.height);
    if (bottom <= top) return;
    int chromaTop = top / 2;
    const std::uint8_t* pixels = source.row(top);
    std::uint8_t* luma = destination.planes[0] + std::ptrdiff_t(top) * destination.strides[0];
    std::uint8_t* blue = destination.planes[1] + std::ptrdiff_t(chromaTop) * destination.strides[1];
    std::uint8_t* red = destination.planes[2] + std::ptrdiff_t(chromaTop) * destination.strides[2];
    // libyuv names formats by their 32-bit word: its "ARGB" is BGRA in memory. Both forms
    // use the BT.601 matrix; "J420" is its full range.
    auto convert = destination.fullRange ? libyuv::ARGBToJ420 : libyuv::ARGBToI420;
    int failed = convert(pixels, source.bytesPerRow, luma, destination.strides[0], blue, destination.strides[1], red,
                         destination.strides[2], source.width, bottom - top);
    if (failed) throw VideoError::conversion(AVERROR(EINVAL));
}

}  // namespace duvo
