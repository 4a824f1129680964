#pragma once

#include "DuvoKit/Core/Bytes.h"
#include "DuvoPlatform/Video/QuantiserGuard.h"
#include "DuvoPlatform/Video/VideoFrame.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace duvo {

// Turns captured BGRA pictures into H.264 with libx264: Constrained High (High without
// B-frames), zero latency, key frames only when asked for. Frames are encoded to a fixed
// quality with the bit rate as a ceiling (VBV), on slice threads sized to the picture and the
// cores. Frames are encoded on the
// encoder's own thread: while one is being encoded or handed on, one more may wait, and a
// newer frame takes the waiting one's place, so frames never queue up inside the encoder and
// the one encoded next is always the newest. A sharp-refresh frame becomes a key frame at quantiser 12, and
// the overshoot guard holds the quantiser at 38 for up to four frames after a frame larger
// than a twentieth of a second's worth of the bit rate. x264 cannot change its quantiser
// bounds between frames, so both limits force the quantiser of the frames they cover.
class H264Encoder : public std::enable_shared_from_this<H264Encoder> {
public:
    // One encoded frame: its NAL units each behind a four-byte big-endian length, with the
    // stream's parameter sets (SPS, then PPS) beside it.
    struct Sample {
        Bytes data;
        std::vector<Bytes> parameterSets;
        std::int64_t time = 0;  // the presentation time given to encode
    };

    struct Output {
        Sample sample;
        bool isKeyframe = false;
        double encodeTime = 0;  // seconds from submission to output
        int quantiser = 0;      // the frame's average quantiser, as x264 reports it
    };

    // Opens the encoder for a picture size, a bit-rate ceiling in bits per second and the
    // expected frame rate. Throws VideoError::encoder(-EINVAL) for a size that is not positive
    // or too large, a bit rate that is not positive, or settings x264 refuses.
    static std::shared_ptr<H264Encoder> make(int width, int height, std::int64_t bitrate, int framesPerSecond);
    ~H264Encoder();
    H264Encoder(const H264Encoder&) = delete;
    H264Encoder& operator=(const H264Encoder&) = delete;

    // Every encoded frame, on the encoder's thread. Set by the owner before encoding.
    std::function<void(const Output&)> onOutput;

    const std::string requestedProfile = "Constrained High, automatic level";

    // Submits one picture of the encoder's size with its presentation time. True when the
    // frame was taken (even if it then fails to encode); a waiting frame it replaced counts
    // as dropped, and its key-frame and sharp-refresh marks pass to this one. False only when
    // two are in flight and none of them waits.
    bool encode(const VideoFrame& frame, std::int64_t time, bool keyframe, bool sharpRefresh);
    // A new bit-rate ceiling, applied before the next frame; a rate that is not positive is
    // refused (x264 has no rate control without one).
    void setBitrate(std::int64_t bitrate);
    // Returns once every submitted frame has been output.
    void flush();

    // The slice threads for a picture size on this many cores: at least one, one per
    // 640x360's worth of picture, no more than the cores.
    static int slicedThreads(int width, int height, int cores);

    std::int64_t dropped() const;
    std::int64_t overshoots() const;
    int width() const { return width_; }
    int height() const { return height_; }

    struct Worker;

private:
    H264Encoder(int width, int height, std::int64_t bitrate);
    void handleOutput(bool sharpRefresh, const Output* output);

    const int width_;
    const int height_;
    std::shared_ptr<Worker> worker_;

    mutable std::mutex lock_;
    int inFlight_ = 0;
    std::int64_t droppedFrames_ = 0;
    QuantiserGuard guard_;
};

}  // namespace duvo
