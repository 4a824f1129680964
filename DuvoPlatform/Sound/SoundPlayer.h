#pragma once

#include "DuvoKit/Core/Bytes.h"
#include "DuvoKit/Sound/SoundJitterBuffer.h"

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>

namespace duvo {

namespace detail {
class PipeWireOutput;
class PulseLoop;
}

// Plays sound packets from the other machine: a jitter buffer smooths the network's timing
// and a playback stream pulls from it on the sound server's request: a PipeWire stream where
// PipeWire runs, else a libpulse one. With a device UID the stream is pinned to that device:
// PipeWire would otherwise play a stream whose device is missing on the default output, and a
// viewer's microphone must never come out of this machine's speakers.
//
// `push` runs on the network thread, the render step on the stream's audio thread, the rest
// on the owner's thread. Start once, stop once; the owner stops a started player before
// releasing it (the destructor does too).
class SoundPlayer {
public:
    // Errors of starting; `code` 1 for a missing device, 2 without a sound server, else the
    // sound server's error number.
    class Error : public std::runtime_error {
    public:
        Error(const std::string& text, int code) : std::runtime_error(text), code(code) {}
        int code;
    };

    struct State {
        double target = 0;
        double depth = 0;
        std::int64_t late = 0;
        std::int64_t missing = 0;
        std::int64_t faster = 0;
        std::int64_t slower = 0;
        SoundJitterBuffer::Spread spread;
    };

    // Interleaved floats before gain, frame count, the time (monotonic seconds) they are
    // heard, and the gain.
    using Handler = std::function<void(const float* samples, std::size_t frames, double time, float gain)>;

    // The most frames one render call fills; larger requests are split by the caller.
    static constexpr std::size_t largestRender = 4'096;
    static constexpr const char* quantileKey = "DuvoSoundQuantile";
    static constexpr double defaultQuantile = 0.95;
    // How long the preference read stays good.
    static constexpr double quantileLife = 1.0;

    // `quantile` none: the jitter buffer follows "DuvoSoundQuantile" (re-read while playing).
    // `clock`: the media clock in seconds (monotonic by default); `preference` reads the
    // quantile preference (settings by default); tests hand in their own.
    SoundPlayer(std::optional<double> quantile, double minimum, std::function<double()> clock = {},
                std::function<std::optional<double>()> preference = {});
    ~SoundPlayer();
    SoundPlayer(const SoundPlayer&) = delete;
    SoundPlayer& operator=(const SoundPlayer&) = delete;

    // The default output without a UID, else that device alone. Throws Error.
    void start(const std::optional<std::string>& deviceUID = std::nullopt);
    // Stops playing; no render step runs once it returns. Safe to repeat.
    void stop();

    // One message of the sound channel. Anything that is not one packet is dropped and counted.
    void push(const Bytes& message);
    void push(const std::uint8_t* data, std::size_t size);

    float volume() const;
    void setVolume(float value);
    void onPlayed(Handler handler);
    State state() const;
    // Messages dropped because they were not one packet.
    std::int64_t refused() const { return refused_.load(); }
    double quantile() const;

    // The render step: fills `output` (interleaved stereo) with `frames` frames heard at
    // `playTime`. An output that cannot take them (more than `largestRender` frames, or
    // smaller than 2 × frames) is filled with silence as far as it goes, and nothing is taken
    // from the jitter buffer. Returns whether sound was rendered.
    bool render(std::span<float> output, std::size_t frames, std::optional<double> playTime);

    // The current preference, `defaultQuantile` when absent or not a number.
    static double preferredQuantile();

private:
    struct Stream;
    void writable(std::size_t bytes);

    std::function<double()> clock_;
    std::function<std::optional<double>()> preference_;
    mutable std::mutex lock_;
    SoundJitterBuffer buffer_;
    float gain_ = 1.0f;
    Handler handler_;
    std::array<float, 8'192> scratch_{};
    std::array<std::int16_t, 2 * largestRender> pulled_{};
    const bool fixedQuantile_;
    double outputLatency_ = 0;
    double quantileRead_ = 0;
    std::atomic<std::int64_t> refused_{0};
    std::unique_ptr<detail::PipeWireOutput> output_;
    std::unique_ptr<detail::PulseLoop> loop_;
    Stream* stream_ = nullptr;
};

}  // namespace duvo
