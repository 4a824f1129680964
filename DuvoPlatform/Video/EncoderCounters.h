#pragma once

#include <cstdint>
#include <functional>

namespace duvo::EncoderCounters {

// The statistics of all H.264 encoding in the process. They only grow (but
// sharpRefreshBytes, which is replaced) and are never reset: readers work with the
// differences between snapshots.
struct Snapshot {
    std::int64_t frames = 0;             // frames the encoder took
    std::int64_t dropped = 0;            // frames refused, or replaced while waiting, in the encoder
    std::int64_t sharpRefreshes = 0;     // taken frames that carried the sharp-refresh mark
    std::int64_t sharpRefreshBytes = 0;  // size of the latest delivered sharp-refresh frame
    std::int64_t bytes = 0;              // bytes delivered, in start-code form
    std::int64_t outputs = 0;            // frames delivered
    std::int64_t overshoots = 0;         // frames over the overshoot limit

    bool operator==(const Snapshot&) const = default;
};

// One delivered frame, as the per-frame hook sees it.
struct Frame {
    double finished = 0;        // milliseconds since 1970: when the encoder stage finished it
    double started = 0;         // milliseconds since 1970: when the encoder stage took it
    std::int64_t bytes = 0;     // size of the delivered frame
    bool keyframe = false;
    std::int64_t bitrate = 0;   // bits per second asked of the encoder at delivery
    double sinceShown = 0;      // milliseconds from capture to delivery, on the monotonic clock
    bool sharpRefresh = false;  // the frame carried the sharp-refresh mark
    std::uint64_t source = 0;   // the encoder stage that made it (DuvoVideoEncoder::source)
};

Snapshot snapshot();

// One short locked step of a writer. The step must not call out.
void change(const std::function<void(Snapshot&)>& step);

// The per-frame hook of every encoder, for measuring tools. It may be replaced while the
// encoder thread calls it: the caller keeps the hook it read alive until the call returns.
void setOnFrame(std::function<void(const Frame&)> hook);
std::function<void(const Frame&)> onFrame();

// The per-frame hook of one encoder stage: a shared window's media session sets it for its
// own encoder when it starts and clears it when it stops, so that with several sessions each
// sees only its own frames and one stopping leaves the others' hooks in place. An empty hook
// clears that source's. Replacing it is as safe against the encoder thread as above.
void setOnFrame(std::uint64_t source, std::function<void(const Frame&)> hook);
std::function<void(const Frame&)> onFrame(std::uint64_t source);

// Calls the hook of every encoder and the frame's source's own, those set, outside every lock.
void report(const Frame& frame);

}  // namespace duvo::EncoderCounters
