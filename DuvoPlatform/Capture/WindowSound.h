#pragma once

#include "DuvoPlatform/Capture/WindowCapture.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace duvo {

// The sound of one application: what its PulseAudio playback streams send to their sink,
// recorded from the sink's monitor as 32-bit float, 48 kHz stereo. It follows the
// application's streams as they come and go, recording one at a time (the newest found).
// Blocks arrive on PulseAudio's thread.
class WindowSound {
public:
    using Deliver = std::function<void(const WindowCapture::Sound&)>;

    // The process that owns an X window (_NET_WM_PID), when the window says.
    static std::optional<std::int32_t> processOf(std::uint32_t window);

    // Starts recording a process's sound, trying three times as the capture does: after a
    // first failure again 0.4 s later, after a second not at all. Each failure is logged as
    // "the window's sound didn't start (try n)". Nothing when the sound could not start.
    // The user default "DuvoFailSound" makes that many attempts of the process fail.
    static std::unique_ptr<WindowSound> startWithRetries(std::optional<std::int32_t> process, Deliver deliver);

    // One attempt; throws std::runtime_error when PulseAudio cannot be reached.
    static std::unique_ptr<WindowSound> start(std::int32_t process, Deliver deliver);

    // Safe from inside a delivery: nothing is delivered after it returns.
    ~WindowSound();
    WindowSound(const WindowSound&) = delete;
    WindowSound& operator=(const WindowSound&) = delete;

    struct Loop;

private:
    WindowSound() = default;
    std::unique_ptr<Loop> loop_;
};

}  // namespace duvo
