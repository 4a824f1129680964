/*
 * Turns captured pictures into start-code H.264 images for a callback, one encoder at a time.
 * encode() files a frame's metadata in pending_ under its time and submits the picture; the output
 * comes back through deliver(), which finds the metadata by that time, rewrites the sample with
 * annexB(), updates the counters and calls the callback. lock_ guards the settings, the encoder
 * pointer, the pending map and the totals, and is released before a picture is submitted, an
 * encoder is flushed or the callback runs. Where both locks are held, deliveryLock_ is taken
 * first.
 */
#include "DuvoPlatform/Video/DuvoVideoEncoder.h"

#include "DuvoKit/Core/Json.h"
#include "DuvoPlatform/Video/EncoderCounters.h"
#include "DuvoPlatform/Video/VideoError.h"
#include "DuvoPlatform/Support/EventLog.h"
#include "DuvoPlatform/Support/MonotonicClock.h"

#include <chrono>

namespace duvo {
namespace {

constexpr std::uint8_t startCode[] = {0, 0, 0, 1};

std::int64_t millisecondsSince1970() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Increments before returning, so the first number is 1 and 0 stays free; the atomic keeps numbers
// distinct when stages are made on several threads.
std::uint64_t nextSource() {
    static std::atomic<std::uint64_t> last{0};
    return ++last;
}

}  // namespace

DuvoVideoEncoder::DuvoVideoEncoder() : source_(nextSource()) {}

std::shared_ptr<DuvoVideoEncoder> DuvoVideoEncoder::make() {
    return std::shared_ptr<DuvoVideoEncoder>(new DuvoVideoEncoder());
}

void DuvoVideoEncoder::setCallback(std::function<void(const EncodedImage&)> callback) {
    // The delivering thread already holds the fence: a callback that replaces itself must not
    // wait for its own return.
    std::unique_lock fence(deliveryLock_, std::defer_lock);
    // Reading the id without the fence is enough: only the delivering thread can find its own id
    // here, and any other thread sees a different or empty one and waits.
    if (deliveringThread_.load() != std::this_thread::get_id()) fence.lock();
    {
        std::lock_guard guard(lock_);
        callback_.swap(callback);
    }
    if (fence.owns_lock()) fence.unlock();
    // The old callback is destroyed here, after both locks: its captures may call back in.
}

// Only stores the values; encode() passes them on when it next has to make an encoder.
void DuvoVideoEncoder::startEncode(std::int64_t startBitrate, int maximumFramesPerSecond) {
    std::lock_guard guard(lock_);
    if (startBitrate != 0) bitrate_ = startBitrate;
    if (maximumFramesPerSecond != 0) framesPerSecond_ = maximumFramesPerSecond;
}

// Output that still arrives afterwards finds no pending entry, so deliver() discards it. The old
// width_ and height_ remain, but encode() tests encoder_ before comparing them.
void DuvoVideoEncoder::release() {
    std::shared_ptr<H264Encoder> dropped;
    {
        std::lock_guard guard(lock_);
        dropped.swap(encoder_);
        pending_.clear();
    }
    // The encoder stops its thread outside the lock: its last output may be waiting for it.
}

bool DuvoVideoEncoder::encode(const VideoFrame& frame, std::int64_t time, bool keyframe) {
    if (frame.isEmpty()) return false;
    std::shared_ptr<H264Encoder> encoder;
    std::shared_ptr<H264Encoder> replaced;
    {
        std::lock_guard guard(lock_);
        if (encoder_ && width_ == frame.width && height_ == frame.height) {
            encoder = encoder_;
        } else {
            // A failure returns before any member changes, so the previous encoder and its size
            // stay in place.
            try {
                encoder = H264Encoder::make(frame.width, frame.height, bitrate_, framesPerSecond_);
            } catch (const VideoError& error) {
                EventLog::write("capture", "no encoder for " + std::to_string(frame.width) + "x" +
                                               std::to_string(frame.height) + ": " + error.what());
                return false;
            }
            // The stage owns the encoder and the encoder owns this function: a shared pointer here
            // would make a cycle that keeps both alive.
            std::weak_ptr<DuvoVideoEncoder> weakSelf = weak_from_this();
            encoder->onOutput = [weakSelf](const H264Encoder::Output& output) {
                if (auto self = weakSelf.lock()) self->deliver(output);
            };
            replaced = std::move(encoder_);
            encoder_ = encoder;
            width_ = frame.width;
            height_ = frame.height;
        }
        // Filed before the frame is submitted, because its output may arrive on the encoder's
        // thread before encode() returns. The division truncates: 1,234,567,890 ns become 1234 ms.
        pending_[time] = Pending{time / 1'000'000, millisecondsSince1970(), frame.sharpRefresh};
        // The map is ordered by time, so a 17th entry pushes out the one with the smallest time;
        // output for that frame would then be discarded.
        if (pending_.size() > maximumPending) pending_.erase(pending_.begin());
    }
    replaced.reset();  // outside the lock, like release()

    bool sharp = frame.sharpRefresh;
    // The difference is this frame's (refused, or it replaced a waiting one): frames come
    // from the capture's thread, and the transport's keep-alive repeat only after a quiet spell.
    std::int64_t droppedBefore = encoder->dropped();
    bool taken = encoder->encode(frame, time, keyframe, sharp);
    std::int64_t lost = encoder->dropped() - droppedBefore;
    EncoderCounters::change([&](EncoderCounters::Snapshot& counts) {
        // A frame that is taken but replaces a waiting one adds 1 to both frames and dropped.
        if (taken) {
            counts.frames += 1;
            if (sharp) counts.sharpRefreshes += 1;
        }
        counts.dropped += lost;
    });
    if (!taken) {
        // A refused frame produces no output that would remove its entry.
        std::lock_guard guard(lock_);
        pending_.erase(time);
    }
    return true;
}

void DuvoVideoEncoder::deliver(const H264Encoder::Output& output) {
    std::function<void(const EncodedImage&)> callback;
    std::optional<Pending> pending;
    int width = 0;
    int height = 0;
    {
        std::lock_guard guard(lock_);
        callback = callback_;
        if (auto entry = pending_.find(output.sample.time); entry != pending_.end()) {
            pending = entry->second;
            pending_.erase(entry);
        }
        width = width_;
        height = height_;
    }
    // Without a callback the entry is already removed, and neither the counters nor the totals
    // change.
    if (!callback || !pending) return;
    auto data = annexB(output.sample, output.isKeyframe);
    if (!data) return;

    EncodedImage image;
    image.data = std::move(*data);
    image.width = width;
    image.height = height;
    image.time = output.sample.time;
    image.captureMilliseconds = pending->captureMilliseconds;
    image.encodeStartMs = pending->started;
    image.encodeFinishMs = millisecondsSince1970();
    image.keyframe = output.isKeyframe;

    auto bytes = std::int64_t(image.data.size());
    EncoderCounters::change([&](EncoderCounters::Snapshot& counts) {
        if (pending->sharpRefresh) counts.sharpRefreshBytes = bytes;
        counts.bytes += bytes;
        counts.outputs += 1;
    });
    std::int64_t bitrate;
    {
        std::lock_guard guard(lock_);
        bitrate = bitrate_;
        framesEncoded_ += 1;
        if (output.isKeyframe) keyFramesEncoded_ += 1;
        totalEncodeTime_ += output.encodeTime;
    }
    // Called with neither lock held, so a slow hook doesn't block encode() or setCallback(). The
    // delay is in milliseconds: a frame captured at 5000 and reported at 5.012 s gives 12.
    EncoderCounters::report({double(image.encodeFinishMs), double(image.encodeStartMs), bytes, image.keyframe, bitrate,
                             monotonicSeconds() * 1000 - double(image.captureMilliseconds), pending->sharpRefresh,
                             source_});

    // The hook may have taken long, and the owner may have let go of its callback meanwhile:
    // the callback is read again under the fence and called before the fence opens.
    std::lock_guard fence(deliveryLock_);
    {
        std::lock_guard guard(lock_);
        callback = callback_;
    }
    if (!callback) return;
    // Set and cleared inside the fence, so the id is present only during the call. The local copy
    // keeps the function alive if it replaces itself through setCallback().
    deliveringThread_ = std::this_thread::get_id();
    callback(image);
    deliveringThread_ = std::thread::id();
}

// The current encoder receives only the bit rate; a new frame rate takes effect with the next
// encoder made.
void DuvoVideoEncoder::setBitrate(std::int64_t bitrate, int framesPerSecond) {
    std::shared_ptr<H264Encoder> encoder;
    {
        std::lock_guard guard(lock_);
        bitrate_ = bitrate;
        if (framesPerSecond != 0) framesPerSecond_ = framesPerSecond;
        encoder = encoder_;
    }
    if (encoder) encoder->setBitrate(bitrate);
}

// Waits outside lock_, since deliver() needs that lock on the encoder's thread before the
// remaining frames can come out.
void DuvoVideoEncoder::flush() {
    std::shared_ptr<H264Encoder> encoder;
    {
        std::lock_guard guard(lock_);
        encoder = encoder_;
    }
    if (encoder) encoder->flush();
}

Json DuvoVideoEncoder::statisticsValues() const {
    std::lock_guard guard(lock_);
    Json values = Json::object();
    values["encoderImplementation"] = std::string(implementationName);
    values["framesEncoded"] = framesEncoded_;
    values["keyFramesEncoded"] = keyFramesEncoded_;
    values["totalEncodeTime"] = totalEncodeTime_;
    values["targetBitrate"] = double(bitrate_);
    if (encoder_) {
        values["frameWidth"] = width_;
        values["frameHeight"] = height_;
    }
    return values;
}

std::optional<Bytes> DuvoVideoEncoder::annexB(const H264Encoder::Sample& sample, bool keyframe) {
    const Bytes& data = sample.data;
    Bytes result;
    // Each four-byte length becomes a four-byte start code, so the units keep their total size;
    // the extra 64 bytes are room for parameter sets, and larger ones just make the buffer grow.
    result.reserve(data.size() + 64);
    if (keyframe) {
        for (const auto& set : sample.parameterSets) {
            result.insert(result.end(), std::begin(startCode), std::end(startCode));
            result.insert(result.end(), set.begin(), set.end());
        }
    }
    std::size_t offset = 0;
    // Lengths are big-endian: 00 00 00 02 65 88 gives length 2, appends 00 00 00 01 65 88 and
    // moves offset to 6. The offset never passes the end, so the unsigned subtraction cannot wrap.
    while (data.size() - offset >= 4) {
        std::size_t length = (std::size_t(data[offset]) << 24) | (std::size_t(data[offset + 1]) << 16) |
                             (std::size_t(data[offset + 2]) << 8) | std::size_t(data[offset + 3]);
        // Compares with the bytes that remain instead of adding to offset, which keeps a huge
        // length from overflowing the sum.
        if (length == 0 || length > data.size() - offset - 4) return std::nullopt;
        result.insert(result.end(), std::begin(startCode), std::end(startCode));
        result.insert(result.end(), data.begin() + std::ptrdiff_t(offset + 4),
                      data.begin() + std::ptrdiff_t(offset + 4 + length));
        offset += 4 + length;
    }
    return result;
}

}  // namespace duvo
