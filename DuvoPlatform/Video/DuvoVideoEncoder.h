#pragma once

#include "DuvoKit/Core/Bytes.h"
#include "DuvoKit/Core/JsonFields.h"
#include "DuvoPlatform/Video/H264Encoder.h"
#include "DuvoPlatform/Video/VideoFrame.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>

namespace duvo {

// The encoder stage of the host's video path, in front of the WebRTC transport: it takes
// captured frames, keeps one H264Encoder for the current picture size (a resized window
// makes a new one), remembers each frame's metadata while it is inside the encoder, turns
// the output into start-code H.264 (Annex B) for the transport and keeps the process-wide
// encoder counters and their per-frame hook. Any thread; the images arrive on the
// encoder's thread.
class DuvoVideoEncoder : public std::enable_shared_from_this<DuvoVideoEncoder> {
public:
    // One encoded frame, ready for the transport.
    struct EncodedImage {
        Bytes data;  // start-code form; a key frame begins with its SPS and PPS
        int width = 0;
        int height = 0;
        std::int64_t time = 0;                 // the frame's time, nanoseconds on the monotonic clock
        std::int64_t captureMilliseconds = 0;  // the same time in milliseconds, truncated
        std::int64_t encodeStartMs = 0;        // milliseconds since 1970
        std::int64_t encodeFinishMs = 0;       // milliseconds since 1970
        bool keyframe = false;
    };

    static constexpr std::string_view implementationName = "Duvo x264 low latency";
    static constexpr std::int64_t defaultBitrate = 30'000'000;
    static constexpr int defaultFramesPerSecond = 60;
    // Frames inside the encoder whose output never came back are forgotten beyond this many.
    static constexpr std::size_t maximumPending = 16;

    static std::shared_ptr<DuvoVideoEncoder> make();

    // The number that names this stage in the frames it reports (EncoderCounters::Frame::source):
    // never 0, never the same for two stages of one process.
    std::uint64_t source() const { return source_; }

    // Where encoded images go; none drops them. Once this returns the previous callback is
    // never called again: a delivery in flight finishes first (unless this is called from
    // that delivery).
    void setCallback(std::function<void(const EncodedImage&)> callback);
    // The first bit rate (bits per second) and frame rate; 0 keeps the current value. An
    // encoder already made keeps its settings.
    void startEncode(std::int64_t startBitrate, int maximumFramesPerSecond);
    // Drops the encoder and every pending frame; a later frame makes a new encoder.
    void release();
    // Submits one captured frame; `time` is its capture time in nanoseconds on the monotonic
    // clock and must differ between frames. `keyframe` asks for a key frame; the frame's
    // sharp-refresh mark asks for a sharp one. False only when no encoder could be made for
    // the frame; a frame the encoder refuses, or a waiting one it replaces, is counted as dropped.
    bool encode(const VideoFrame& frame, std::int64_t time, bool keyframe);
    // A new bit-rate target for the current and later encoders (0 stores 0, which the encoder
    // refuses, so it keeps its rate); a frame rate of 0 keeps the current one.
    void setBitrate(std::int64_t bitrate, int framesPerSecond);
    // Returns once every frame given to the current encoder has come out.
    void flush();

    // This stage's own figures in the names of WebRTC's statistics ("framesEncoded",
    // "keyFramesEncoded", "totalEncodeTime", "frameWidth", "frameHeight", "targetBitrate",
    // "encoderImplementation"), for the statistics report; absent until known.
    Json statisticsValues() const;

    // The start-code form of a length-prefixed sample: for a key frame its parameter sets
    // first, each behind 00 00 00 01, then every unit behind 00 00 00 01. Nothing when a
    // length is 0 or runs past the end.
    static std::optional<Bytes> annexB(const H264Encoder::Sample& sample, bool keyframe);

private:
    struct Pending {
        std::int64_t captureMilliseconds = 0;
        std::int64_t started = 0;
        bool sharpRefresh = false;
    };

    DuvoVideoEncoder();
    void deliver(const H264Encoder::Output& output);

    // Held by a delivery while it reads and calls the callback, and by setCallback: the fence
    // that keeps an owner's callback from running after the owner has let go of it.
    const std::uint64_t source_;
    std::mutex deliveryLock_;
    std::atomic<std::thread::id> deliveringThread_;

    mutable std::mutex lock_;
    std::function<void(const EncodedImage&)> callback_;
    std::shared_ptr<H264Encoder> encoder_;
    int width_ = 0;
    int height_ = 0;
    std::int64_t bitrate_ = defaultBitrate;
    int framesPerSecond_ = defaultFramesPerSecond;
    std::map<std::int64_t, Pending> pending_;

    std::int64_t framesEncoded_ = 0;
    std::int64_t keyFramesEncoded_ = 0;
    double totalEncodeTime_ = 0;
};

}  // namespace duvo
