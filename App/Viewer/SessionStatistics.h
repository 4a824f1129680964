#pragma once

#include "App/Viewer/FrameMeter.h"
#include "DuvoKit/SelfCheck/DiagnosticsSample.h"
#include "DuvoPlatform/Media/MediaStatistics.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>

namespace duvo {

// The figures of a viewer session's once-a-second statistics pass: the growth of the inbound
// video's cumulative counters since the previous pass turned into one DiagnosticsSample, and
// the texts the pass writes into the Diagnostics model and the event log. Main thread.
class SessionStatistics {
public:
    // What the window's sound player tells of itself, durations in seconds: the buffer's
    // target and depth, buffers that came late, frames missing, buffers played faster or
    // slower to keep the depth, and the spread of the network delay.
    struct Sound {
        double target = 0;
        double depth = 0;
        std::int64_t late = 0;
        std::int64_t missing = 0;
        std::int64_t faster = 0;
        std::int64_t slower = 0;
        double median = 0;
        double p99 = 0;
        double max = 0;
    };

    // `session` is the session's short id ("session <it>: …" in the log).
    explicit SessionStatistics(std::string session) : session_(std::move(session)) {}

    // One pass's sample at media-clock `time`. Moves the previous counters on. The first pass
    // gives 0 Mbit/s and no per-frame figures; a counter that went backwards, or that the
    // previous pass did not have, grew by 0, and a per-frame figure over a counter the previous
    // pass did not have is none. With a measured latency it logs its parts.
    DiagnosticsSample sample(const MediaStatistics& stats, FrameMeter::Rates rates, std::optional<double> measured,
                             std::optional<std::pair<double, double>> hostPart, double time,
                             std::optional<double> soundDepth);

    // "H264 · avdec_h264", one of them, or "—".
    static std::string codec(const MediaStatistics& stats);
    // "1280×720" (a missing height as 0), or "—" without a width.
    static std::string resolution(const MediaStatistics& stats);
    // The pass's log line after "session <id>: ", ending with the sound part.
    static std::string line(FrameMeter::Rates rates, const MediaStatistics& stats,
                            const std::optional<FrameMeter::Latency>& latency, const std::optional<Sound>& sound = {});
    // "; sound: buffer …" in milliseconds; empty without a player, or while nothing played
    // and nothing went wrong.
    static std::string soundLine(const std::optional<Sound>& sound);

private:
    double delta(const MediaStatistics& stats, const std::string& name) const;
    std::optional<double> perFrame(const MediaStatistics& stats, const std::string& numerator,
                                   const std::string& denominator) const;

    std::string session_;
    std::map<std::string, double> previous_;
};

}  // namespace duvo
