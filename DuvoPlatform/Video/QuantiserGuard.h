#pragma once

#include <cstdint>
#include <optional>

namespace duvo {

// The quantiser of a sharp-refresh frame: a key frame sharp enough to read small text.
constexpr int sharpRefreshQP = 12;
// The quantiser floor that holds frames small after an overshoot.
constexpr int overshootMinimumQP = 38;
// H.264's full range: a limit of 0 or 51 means no limit.
constexpr int loosestMinimumQP = 0;
constexpr int loosestMaximumQP = 51;

// The encoder's quantiser rules, kept apart from the encoder so that they read as one state
// machine: the sharp-refresh cap, and the overshoot guard that raises the floor for up to four
// frames after a frame larger than a twentieth of a second's worth of the bit rate. Not
// thread-safe: the encoder keeps it under its lock.
class QuantiserGuard {
public:
    // The limits to apply to the encoder before one frame; an absent limit stays as it was.
    struct Limits {
        std::optional<int> minimum;
        std::optional<int> maximum;
        bool operator==(const Limits&) const = default;
    };

    static constexpr int guardLength = 4;

    explicit QuantiserGuard(std::int64_t bitrate) : bitrate_(bitrate) {}

    void setBitrate(std::int64_t bitrate) { bitrate_ = bitrate; }
    std::int64_t bitrate() const { return bitrate_; }

    // Before submitting a frame: which limits to apply; clears both pending values.
    Limits limitsForFrame(bool sharpRefresh);
    // A frame's output came back (or failed): a sharp refresh lifts its cap before the next frame.
    void outputArrived(bool sharpRefresh);
    // Measures one normal frame's output; true when it overshot the limit.
    bool measure(std::int64_t bytes);

    std::int64_t overshootLimit() const { return bitrate_ / 160; }  // bytes in 1/20 s
    std::int64_t earlyEndLimit() const { return bitrate_ / 320; }   // bytes in 1/40 s

    int guarded() const { return guarded_; }
    std::int64_t guardedFrames() const { return guardedFrames_; }
    std::optional<int> pendingMinimumQP() const { return pendingMinimumQP_; }
    std::optional<int> pendingMaximumQP() const { return pendingMaximumQP_; }

private:
    std::int64_t bitrate_;
    int guarded_ = 0;
    std::int64_t guardedFrames_ = 0;
    std::optional<int> pendingMinimumQP_;
    std::optional<int> pendingMaximumQP_;
};

}  // namespace duvo
