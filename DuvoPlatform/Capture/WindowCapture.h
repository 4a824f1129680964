#pragma once

#include "DuvoPlatform/Video/VideoFrame.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

namespace duvo {

// Captures one X11 window and, when asked, its application's sound. The window is redirected
// off screen with Composite, so covering windows never show in the picture; Damage says when
// it was drawn, and MIT-SHM reads the pixels. Frames come at most at the requested rate; a
// frame equal to the last one passed on is dropped, and once the picture settles after a
// large change the newest frame is sent again as a sharp refresh. A 100 ms check (and every
// structure event of the window) follows its size and notices when it is gone.
//
// All frame work happens on the capture's own thread ("com.fenwarik.duvo.capture"); sound
// arrives on PulseAudio's thread. Callbacks are set before `start` and cleared by `stop`, so
// nothing is called after `stop` returns. The owner may call `stop`, or drop its last
// reference, from inside any callback: the capture's thread is then ended from elsewhere.
class WindowCapture : public std::enable_shared_from_this<WindowCapture> {
public:
    struct Counts {
        std::int64_t kept = 0;       // frames passed on
        std::int64_t paced = 0;      // frames dropped for coming too soon after the last one
        std::int64_t other = 0;      // pictures that could not be read
        std::int64_t large = 0;      // passed-on frames that changed much (part of kept)
        std::int64_t unchanged = 0;  // frames dropped as equal to the newest
        bool operator==(const Counts&) const = default;
    };

    struct Size {
        int width = 0;
        int height = 0;
        bool operator==(const Size&) const = default;
    };

    // A block of the window's sound: 32-bit float samples, 48 kHz, left and right interleaved,
    // as asked of the sound server; the rate and channels are what the server says it gives.
    struct Sound {
        std::vector<float> samples;
        double time = 0;  // monotonic seconds when the block was read
        double rate = sampleRate;
        std::uint32_t channels = WindowCapture::channels;
    };

    // An open popup of the window's application (a menu, popover or list: an override-redirect
    // window of the same process or client leader) that reaches outside the window. The
    // window's frames show only the parts over the window; this is the whole popup.
    struct OutsidePopup {
        int x = 0, y = 0;  // from the window's top-left corner; negative left of or above it
        int width = 0, height = 0;
        // Four bytes a pixel, blue first, alpha premultiplied (opaque where the popup has none);
        // rows of width × 4 bytes.
        std::vector<std::uint8_t> pixels;
        bool operator==(const OutsidePopup&) const = default;
    };

    // The start failed: no such window, no X server, or an extension is missing.
    class Error : public std::runtime_error {
        using std::runtime_error::runtime_error;
    };

    static constexpr int sampleRate = 48000;
    static constexpr int channels = 2;

    // The user default "DuvoCaptureRateFactor", at least 1, read once per process: the capture
    // reads the window that many times faster than the frame rate asked.
    static int rateFactor();

    static std::shared_ptr<WindowCapture> make();
    ~WindowCapture();
    WindowCapture(const WindowCapture&) = delete;
    WindowCapture& operator=(const WindowCapture&) = delete;

    // One call per frame passed on (sharpRefresh false) and per sharp refresh or resend (true).
    // `time` is the frame's media time and `displayed` when its content was read, both in
    // seconds of the monotonic clock; for a refresh `time` is the moment of the refresh.
    std::function<void(const VideoFrame& frame, double time, double displayed, bool sharpRefresh)> onFrame;
    // The capture ended itself on an error it cannot get past (a window whose pixels are not
    // 32 bits each, no shared memory for its picture). Called once, on the capture's thread;
    // nothing is called after it, and `stop` is still the owner's to call.
    std::function<void(const std::string& error)> onStop;
    std::function<void()> onWindowGone;
    std::function<void(const Sound& sound)> onAudio;
    // The popups reaching outside the window, each time one of them opens, closes, moves or is
    // drawn anew; an empty list once none does. On the capture's thread.
    std::function<void(const std::vector<OutsidePopup>& popups)> onOutsidePopups;
    double sharpRefreshAfter = 0.8;
    double largeChange = 0.1;

    // Starts capturing an X window (its id) at a frame rate, with its sound when `audio` is
    // true. Returns once the capture runs; throws Error when it cannot.
    void start(std::uint32_t window, int framesPerSecond, bool audio);
    // Stops the capture and its sound, cancels a pending sharp refresh and forgets the newest
    // frame. Safe to call more than once.
    void stop();
    // Sends the newest frame again at once as a sharp refresh (nothing without one).
    void resend();

    Size size() const;
    double scale() const { return 1.0; }  // X windows have pixel sizes only
    Counts counts() const;
    int moves() const;
    bool audio() const;

    struct Engine;

private:
    WindowCapture();

    mutable std::mutex lock_;
    std::shared_ptr<Engine> engine_;
    // The figures of a stopped capture stay readable.
    Counts stoppedCounts_;
    Size stoppedSize_;
    int stoppedMoves_ = 0;
};

}  // namespace duvo
