#pragma once

#include "DuvoPlatform/Capture/WindowCapture.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace duvo {

// What a host session uses of its window capture (WindowCapture), as a thin interface so that
// the session's rules can be driven with a capture of the test's own. The calls and callbacks
// mean what WindowCapture's do; the callbacks are set before `start`.
class SessionCapture {
public:
    virtual ~SessionCapture() = default;

    // The capture's thread.
    std::function<void(const VideoFrame& frame, double time, double displayed, bool sharpRefresh)> onFrame;
    std::function<void()> onWindowGone;
    std::function<void(const std::vector<WindowCapture::OutsidePopup>& popups)> onOutsidePopups;
    // The capture's sound thread.
    std::function<void(const WindowCapture::Sound& sound)> onAudio;

    // Returns whether the capture runs with sound; throws when it cannot start.
    virtual bool start(std::uint32_t window, int framesPerSecond, bool audio) = 0;
    virtual void stop() = 0;
    virtual void resend() = 0;
    virtual WindowCapture::Counts counts() const = 0;
    virtual int moves() const = 0;
    // The process that owns the window, when the window names it.
    virtual std::optional<std::int32_t> owner(std::uint32_t window) const = 0;

    // The real capture.
    static std::shared_ptr<SessionCapture> window();
};

}  // namespace duvo
