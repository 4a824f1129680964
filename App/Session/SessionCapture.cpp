/*
 * Puts the session's capture interface on a WindowCapture of its own, passing calls straight down
 * and handing the callbacks over as the capture starts.
 */
#include "App/Session/SessionCapture.h"

#include "DuvoPlatform/Capture/WindowSound.h"

namespace duvo {

namespace {

class Window final : public SessionCapture {
public:
    bool start(std::uint32_t window, int framesPerSecond, bool audio) override {
        // The callbacks are copied as they stand now, so one assigned to this object after start
        // never reaches the capture. They go in before the capture starts, ahead of its first
        // frame.
        capture_->onFrame = onFrame;
        capture_->onWindowGone = onWindowGone;
        capture_->onAudio = onAudio;
        capture_->onOutsidePopups = onOutsidePopups;
        capture_->start(window, framesPerSecond, audio);
        return capture_->audio();
    }
    void stop() override { capture_->stop(); }
    void resend() override { capture_->resend(); }
    WindowCapture::Counts counts() const override { return capture_->counts(); }
    int moves() const override { return capture_->moves(); }
    std::optional<std::int32_t> owner(std::uint32_t window) const override { return WindowSound::processOf(window); }

private:
    std::shared_ptr<WindowCapture> capture_ = WindowCapture::make();
};

}  // namespace

std::shared_ptr<SessionCapture> SessionCapture::window() { return std::make_shared<Window>(); }

}  // namespace duvo
