#pragma once

#include "DuvoKit/Sound/SoundPacket.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <span>
#include <utility>
#include <vector>

namespace duvo {

// The adaptive playout buffer that turns sound packets arriving late, twice, out of order or
// not at all back into a continuous stream. The target delay follows a quantile of the recent
// transit spread; the playback rate is varied gently to hold the buffered depth near the
// target; gaps are concealed and faded back in.
//
// Times are seconds on the player's media clock. Not thread-safe: the owner guards it.
class SoundJitterBuffer {
public:
    static constexpr double minimumTarget = 0.015;
    static constexpr double maximumTarget = 0.15;
    static constexpr double margin = 0.005;
    // How far back the transit spread is measured.
    static constexpr double window = 2.0;
    // How fast the target may fall: seconds of target per second of arrival time.
    static constexpr double fall = 0.01;
    static constexpr double microphoneQuantile = 1.0;
    static constexpr double microphoneMinimum = 0.04;
    // A packet that ends this many frames (1 s) before the newest one is stale: a straggler far
    // too late to play, a copy of an old packet, or the start of a sender counting again.
    static constexpr std::uint64_t restartFrames = 48'000;
    // Stale packets follow a sender that counts again only on evidence: this many in a row whose
    // transits agree within `maximumTarget`, or one within the first `freshStartFrames` of a
    // count arriving while the buffer is dry. A lone stale packet is dropped as late.
    static constexpr std::size_t restartRun = 4;
    static constexpr std::uint64_t freshStartFrames = 4'800;
    // What the buffer holds: data at most this many seconds ahead of the playback position, and
    // at most this many packets. More is refused and
    // counted, so a peer cannot make it grow or slow each push.
    static constexpr double maximumAhead = 1.0;
    static constexpr std::size_t maximumPackets = 1'024;
    // Transits kept for the spread; a sender's packets fill 400 in `window`.
    static constexpr std::size_t maximumTransits = 1'024;
    // A smoothed depth this far above the target is more than the faster rate can take back in
    // good time (it gains 15 ms a second): the playback position jumps ahead to the target.
    // Depth piles up so when the output stalls while packets keep coming (a busy machine), and
    // every second of it would otherwise stay in the delay for many seconds.
    static constexpr double catchUp = 0.05;
    // Frame indices beyond this cannot be held exactly in the fractional playback position.
    static constexpr std::uint64_t frameLimit = std::uint64_t{1} << 53;

    struct Stats {
        std::int64_t late = 0;     // packets dropped as late
        std::int64_t missing = 0;  // output frames made without data
        std::int64_t faster = 0;   // pulls played faster than 1
        std::int64_t slower = 0;   // pulls played slower than 1
        std::int64_t refused = 0;  // packets dropped because the buffer held enough
        std::int64_t skipped = 0;  // frames jumped over to catch up with the target
        friend bool operator==(const Stats&, const Stats&) = default;
    };

    struct Spread {
        double median = 0;
        double p99 = 0;
        double max = 0;
        friend bool operator==(const Spread&, const Spread&) = default;
    };

    // `quantile` is held within 0 ... 1 (a value that is not a number counts as 0).
    SoundJitterBuffer(double quantile, double minimum);

    // One arriving packet. Packets of no frames, of more than 960 frames or reaching beyond
    // `frameLimit` are refused.
    void push(SoundPacket packet, double time);
    // Exactly 2 × `frames` interleaved values; silence while waiting to start.
    std::vector<std::int16_t> pull(std::size_t frames, double time);
    // The same into the caller's buffer (its size / 2 frames), for the audio thread.
    void pull(std::span<std::int16_t> output, double time);

    // Seconds of data buffered ahead of the playback position.
    double depth() const;
    // The playback rate for the next pull of `frames` frames; moves the rate one step.
    double nextRate(std::size_t frames);
    Spread spread() const;

    double target() const { return target_; }
    const Stats& stats() const { return stats_; }
    double quantile() const { return quantile_; }
    void setQuantile(double quantile);
    std::optional<double> position() const { return position_; }
    std::uint64_t newest() const { return newest_; }
    // The number of packets stored.
    std::size_t held() const { return packets_.size(); }
    double speed() const { return speed_; }

private:
    struct Stored {
        std::vector<std::int16_t> samples;
        std::uint64_t count = 0;
    };
    struct Arrival {
        std::uint64_t frame = 0;
        double time = 0;
    };

    const std::int16_t* frame(std::uint64_t index) const;
    std::optional<std::pair<float, float>> interpolated(double position) const;
    struct Pending {
        SoundPacket packet;
        double time = 0;
    };

    void accept(SoundPacket packet, double time);
    bool fits(const SoundPacket& packet) const;
    void holdStale(SoundPacket packet, double time);
    void dropStale();
    std::vector<double> sortedSpread() const;
    void dryReset();
    void restart();

    std::map<std::uint64_t, Stored> packets_;
    std::optional<double> position_;
    std::optional<Arrival> firstArrival_;
    std::deque<std::pair<double, double>> transits_;  // (arrival time, transit), oldest first
    std::uint64_t newest_ = 0;
    std::optional<double> lastTargetTime_;
    std::pair<float, float> last_{0, 0};
    float level_ = 1;
    std::int64_t concealing_ = 0;
    double target_;
    Stats stats_;
    double quantile_;
    double minimum_;
    std::optional<double> smoothDepth_;
    double speed_ = 1;
    std::vector<double> scratch_;
    std::vector<Pending> stale_;  // a run of stale packets that may be a sender counting again
};

}  // namespace duvo
