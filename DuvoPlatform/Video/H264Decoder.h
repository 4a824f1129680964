#pragma once

#include "DuvoKit/Core/Bytes.h"
#include "DuvoKit/Core/JsonFields.h"
#include "DuvoPlatform/Video/VideoFrame.h"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

struct AVCodecContext;
struct AVFrame;
struct AVPacket;

namespace duvo {

// Decodes H.264 access units in start-code form (Annex B), one call per frame, with
// libavcodec: low delay and slice threads, so each frame comes out of the call that brought
// it (frame threads would hold frames back). After a failure the decoder drops every frame
// up to the next key frame and starts afresh there, rather than showing a broken picture; so
// after a picture larger than the decoder takes.
// Not thread-safe: one caller decodes; the counters may be read from any thread.
class H264Decoder {
public:
    struct Counters {
        std::int64_t framesDecoded = 0;
        std::int64_t keyFramesDecoded = 0;
        double totalDecodeTime = 0;  // seconds
        // Access units handed in, and those that gave no picture: broken, or a delta frame
        // while the decoder waited for a key frame.
        std::int64_t framesReceived = 0;
        std::int64_t framesDropped = 0;
    };

    // The largest picture the viewer shows, in pixels: a window as large as an 8K screen
    // (7680 x 4320). A stream announcing a larger one is refused before the decoder allocates
    // anything for it, as a failure: the decoder waits for the next key frame.
    static constexpr std::int64_t largestPicturePixels = std::int64_t(7680) * 4320;

    explicit H264Decoder(std::int64_t largestPicture = largestPicturePixels);
    ~H264Decoder();
    H264Decoder(const H264Decoder&) = delete;
    H264Decoder& operator=(const H264Decoder&) = delete;

    // One decoded picture with the time of the access unit that carried it; called on the
    // decoding thread, inside decode. The planes stay valid while the frame is kept.
    std::function<void(const YuvFrame& frame, std::int64_t time)> onFrame;

    // One access unit with its presentation time (any unit; handed back unchanged). Throws
    // VideoError::decoder with FFmpeg's status when the unit cannot be decoded, and with
    // AVERROR_INVALIDDATA for a delta frame dropped while waiting for a key frame.
    void decode(const std::uint8_t* data, std::size_t size, std::int64_t time);
    void decode(const Bytes& accessUnit, std::int64_t time) { decode(accessUnit.data(), accessUnit.size(), time); }
    // Hands out any frame still inside the decoder.
    void flush();

    Counters counters() const;
    // The figures above in the names of WebRTC's statistics ("framesDecoded",
    // "keyFramesDecoded", "totalDecodeTime", "framesReceived", "framesDropped", "frameWidth",
    // "frameHeight", "decoderImplementation"), for the statistics report; sizes once a frame came out.
    Json statisticsValues() const;

private:
    void decodeUnit(const std::uint8_t* data, std::size_t size, std::int64_t time);
    void makeSession();
    void closeSession();
    void receiveFrames(bool keyframe, std::chrono::steady_clock::time_point started);
    [[noreturn]] void fail(int status);

    AVCodecContext* session_ = nullptr;
    AVPacket* packet_ = nullptr;
    AVFrame* frame_ = nullptr;
    bool awaitingKeyframe_ = true;
    std::int64_t largestPicture_;

    std::atomic<std::int64_t> framesDecoded_{0};
    std::atomic<std::int64_t> keyFramesDecoded_{0};
    std::atomic<std::int64_t> decodeNanoseconds_{0};
    std::atomic<std::int64_t> framesReceived_{0};
    std::atomic<std::int64_t> framesDropped_{0};
    std::atomic<int> frameWidth_{0};
    std::atomic<int> frameHeight_{0};
};

// Whether an access unit in start-code form holds an IDR slice.
bool containsIdr(const std::uint8_t* data, std::size_t size);

}  // namespace duvo
