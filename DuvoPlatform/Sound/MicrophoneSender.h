#pragma once

#include "DuvoKit/Core/Bytes.h"
#include "DuvoKit/Sound/MicrophoneChannels.h"
#include "DuvoKit/Sound/SoundSender.h"

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <thread>

namespace duvo {

namespace detail {
class PulseLoop;
}

// Records one input of the sound server (a microphone, or Duvo Speaker's tap) as 48 kHz
// float stereo, chooses which recorded channels go left and right, and turns the sound into
// packets for `send`. Instead it can make a 1 kHz test tone.
//
// Packets reach `send` on the recorder's libpulse thread, or on the tone's own thread; never
// both, never the caller's. After stop() returns, `send` is not called again.
class MicrophoneSender {
public:
    class Error : public std::runtime_error {
        using std::runtime_error::runtime_error;
    };

    static constexpr const char* notConnected = "That input isn't connected.";
    static constexpr const char* cannotOpen = "Duvo couldn\u2019t open that input.";
    static constexpr const char* noFormat = "That input gave no format.";

    static constexpr double sampleRate = 48'000;
    static constexpr std::size_t toneBlock = 240;
    static constexpr std::size_t beepFrames = 1'920;
    static constexpr double toneFrequency = 1'000;
    static constexpr double toneInterval = 0.005;

    // The tone's clocks: monotonic seconds pace it; the wall clock (seconds since 1970) is
    // read once at its start for the beep times.
    struct Clocks {
        std::function<double()> monotonic;
        std::function<double()> wall;
        static Clocks system();
    };

    // `keepChannels`: the first two channels go left and right as recorded, no choice made.
    MicrophoneSender(bool keepChannels, std::function<void(const Bytes& packet)> send, Clocks clocks = Clocks::system());
    ~MicrophoneSender();
    MicrophoneSender(const MicrophoneSender&) = delete;
    MicrophoneSender& operator=(const MicrophoneSender&) = delete;

    // Records the input with that UID until stop(). Throws Error with one of the texts above.
    void start(const std::string& deviceUID);
    // The test tone: a 40 ms beep at the start of each second, or (`steady`) a continuous one,
    // on a thread that wakes every 5 ms.
    void startTone(bool steady);
    void stop();

    // Called with the wall-clock time (seconds since 1970) at which each beep starts. Set
    // before starting.
    std::function<void(double time)> onBeep;

    // The tone's step: makes every block due by the monotonic clock now. The tone thread calls
    // it; tests with their own clocks call it themselves after startTone with `threaded` false.
    void toneStep();
    void startTone(bool steady, bool threaded);

    // The send steps for one block of `channels` interleaved float channels (1 or 2 are used).
    void sendBlock(std::span<const float> samples, std::size_t channels);

private:
    struct Recording;
    struct Tone {
        bool steady = false;
        double start = 0;      // monotonic
        double wallStart = 0;  // seconds since 1970
        std::uint64_t generated = 0;
        std::uint64_t nextBeep = 0;
    };

    void readable();

    const bool keepChannels_;
    SoundSender packets_;
    MicrophoneChannels active_;
    Clocks clocks_;
    std::unique_ptr<detail::PulseLoop> loop_;
    Recording* recording_ = nullptr;
    std::size_t recordedChannels_ = 0;

    std::mutex toneLock_;
    std::optional<Tone> tone_;
    std::thread toneThread_;
    std::condition_variable toneWake_;
    bool toneStop_ = false;
};

}  // namespace duvo
