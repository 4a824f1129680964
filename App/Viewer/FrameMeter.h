#pragma once

#include "App/Viewer/ClockBox.h"
#include "DuvoKit/Core/Uuid.h"
#include "DuvoKit/Protocol/WindowInfo.h"
#include "DuvoPlatform/Media/MediaStatistics.h"
#include "DuvoPlatform/Video/VideoFrame.h"

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace duvo {

class FrameSink;

// Frame timing of one opened remote window: when decoded frames arrived and when the sink
// presented them; for the fixture application's windows also how long ago the fixture drew
// each picture. Called from the decoding thread and the frames queue; one lock, never held
// while calling out.
class FrameMeter {
public:
    static constexpr const char* fixtureBundleID = "com.fenwarik.duvo.fixture";
    // A list is cut back to its newest `kept` entries once it holds `trimAt`.
    static constexpr std::size_t kept = 30'000;
    static constexpr std::size_t trimAt = 33'001;

    // The fixture's input counters read from one picture (barcode rows 1 to 3).
    struct FixtureFrame {
        std::array<std::uint32_t, 3> words{};  // pointer, keys, scroll
        double at = 0;                          // media time when read
        std::optional<double> drawnAgo;         // milliseconds
    };

    // One measured fixture frame: the fixture's draw time (low 32 bits, ms), the host's time
    // now (ms) and the picture's sharpness (-1 when it cannot be measured).
    using FrameLog = std::function<void(std::uint32_t drawn, double hostNow, double sharpness)>;

    // `now`: the media clock in seconds (the monotonic clock unless a test gives its own);
    // `wallNow`: seconds since 1970.
    FrameMeter(WindowInfo window, std::shared_ptr<ClockBox> clock, FrameLog log = nullptr,
               std::function<double()> now = nullptr, std::function<double()> wallNow = nullptr);

    void frame(const YuvFrame& picture);
    void presented();
    void shown(const std::array<std::uint32_t, 3>& words);

    struct Rates {
        int decoded = 0;
        int presented = 0;
    };
    Rates recentFramesPerSecond() const;
    struct Latency {
        double p50 = 0;
        double p95 = 0;
    };
    std::optional<Latency> recentLatency() const;
    std::optional<FixtureFrame> latestCounters() const;
    std::optional<FixtureFrame> latestShown() const;

    // The end-of-session summary: compact JSON with sorted keys. Counts, the first frame time
    // and the rates cover the whole session, not only the entries the lists still hold.
    std::string summary(const Uuid& session, const MediaStatistics& statistics, const FrameSink* sink) const;

    bool isFixture() const { return isFixture_; }

private:
    std::optional<double> measure(const YuvFrame& picture, double scale);
    static void trim(std::vector<double>& list);

    const WindowInfo window_;
    const std::shared_ptr<ClockBox> clock_;
    const FrameLog log_;
    const std::function<double()> now_;
    const std::function<double()> wallNow_;
    const bool isFixture_;
    const double started_;
    std::optional<double> scale_;  // the decoding thread's alone

    mutable std::mutex lock_;
    std::vector<double> frameTimes_;
    std::vector<double> presentedTimes_;
    std::vector<std::pair<double, double>> latencies_;
    // Untrimmed: the first frame's time, the totals, decoded and presented frames per whole
    // second since the first frame, and the latencies of the first two seconds.
    std::optional<double> firstFrame_;
    std::int64_t frames_ = 0;
    std::int64_t presentedCount_ = 0;
    std::vector<std::array<int, 2>> perSecond_;
    std::vector<double> earlyLatencies_;
    std::optional<FixtureFrame> latestCounters_;
    std::optional<FixtureFrame> latestShown_;
};

}  // namespace duvo
