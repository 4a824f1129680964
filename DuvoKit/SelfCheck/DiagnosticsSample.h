#pragma once

#include <cstdint>
#include <optional>

namespace duvo {

// One second of a remote window's media figures, as the Diagnostics panel graphs them.
struct DiagnosticsSample {
    double time = 0;        // seconds on the media clock
    double megabits = 0;    // video received since the previous sample, so Mbit/s
    double decodedFPS = 0;
    double shownFPS = 0;
    std::optional<double> latency;       // end to end, ms
    std::optional<double> host;          // part of it spent on the other Mac, ms
    std::optional<double> here;          // part of it spent on this Mac, ms
    std::optional<double> roundTrip;     // ms
    std::optional<double> jitterBuffer;  // video jitter-buffer delay per frame, ms
    std::optional<double> decode;        // decode time per frame, ms
    std::int64_t packetsLost = 0;
    std::optional<double> soundBuffer;   // sound buffered ahead of playback, ms

    friend bool operator==(const DiagnosticsSample&, const DiagnosticsSample&) = default;
};

}  // namespace duvo
