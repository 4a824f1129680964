#pragma once

#include "App/Viewer/ClockBox.h"
#include "App/Viewer/DiagnosticsModel.h"
#include "App/Viewer/FrameMeter.h"
#include "App/Viewer/SessionStatistics.h"
#include "App/Viewer/ViewerClock.h"
#include "App/Viewer/ViewerMenus.h"
#include "DuvoKit/Core/Bytes.h"
#include "DuvoKit/Core/Uuid.h"
#include "DuvoKit/Pairing/MacAccent.h"
#include "DuvoKit/Protocol/MenuEntry.h"
#include "DuvoKit/Protocol/Signal.h"
#include "DuvoKit/Protocol/WindowInfo.h"
#include "DuvoPlatform/Media/MediaStatistics.h"

#include <QRect>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

class QQuickWindow;

namespace duvo {

namespace NetLog {
class Task;
}
class AudioCheck;
class FrameSink;
class MediaTransport;
class SerialQueue;
class ViewerWindow;

// Plays a window's sound packets on this machine's output.
class SoundOutput {
public:
    virtual ~SoundOutput() = default;
    // Starts on the default output; throws std::exception with a readable text when it cannot.
    virtual void start() = 0;
    virtual void push(const Bytes& packet) = 0;
    virtual void setVolume(float volume) = 0;
    virtual void stop() = 0;
    // The player's buffer and its troubles for the statistics line; none when it cannot tell.
    virtual std::optional<SessionStatistics::Sound> figures() const { return std::nullopt; }
    // Interleaved stereo samples before gain, frame count, the media time they are heard at
    // and the gain, after each rendered buffer on the sound thread.
    using Played = std::function<void(const float* samples, std::size_t frames, double time, float gain)>;
    virtual void onPlayed(Played) {}
};

// The viewer's side of one opened remote window: its media transport (viewer role), sound
// output, frame meter and frame sink, and the local ViewerWindow that shows the picture. It
// turns the window's events into messages for the host, answers the host's offer and ends its
// media and window in one orderly way whatever the reason. Main thread.
class ViewerSession : public std::enable_shared_from_this<ViewerSession> {
public:
    // What the opener gives.
    struct Parts {
        Uuid id;
        WindowInfo window;
        std::shared_ptr<MediaTransport> transport;
        std::shared_ptr<SoundOutput> player;  // none: the window works without sound
        std::shared_ptr<FrameMeter> meter;
        std::shared_ptr<FrameSink> sink;  // none when the opener failed to make one
        std::string host;
        MacAccent::Colour accent = MacAccent::palette[3];
        std::shared_ptr<ClockBox> clockBox;
        ViewerClock clock = ViewerClock::system();
        // Where the once-a-second pass reads its statistics; the transport's when unset. It is
        // called off the main thread and may wait (webrtcbin answers when it can).
        std::function<MediaStatistics()> statistics;
        // The window menu's items for the host's sound and the microphone there.
        ViewerMenus::AudioControls audio;
    };

    // The reason a session without a frame sink ends with at once.
    static constexpr const char* noSinkReason = "the picture cannot be shown here: no frame sink";

    static std::shared_ptr<ViewerSession> make(Parts parts);
    ~ViewerSession();
    ViewerSession(const ViewerSession&) = delete;
    ViewerSession& operator=(const ViewerSession&) = delete;

    // Set by the opener.
    std::function<void(const Signal& message)> send = [](const Signal&) {};
    std::function<void()> onFront;
    std::function<void(const std::string& reason)> onEnded;
    // The transport ended by itself; without it the session ends through onEnded.
    std::function<void(const std::string& reason)> onMediaEnded;
    std::function<void()> onTryAgain;
    // Its window's offline timer turned it offline.
    std::function<void()> onOffline;
    std::function<void(const std::string& app)> onShowWindows;
    std::function<void()> onWindowClosed;
    // Whether the host shares the clipboard with this Mac now; false while it has not said.
    std::function<bool()> clipboardShared = [] { return false; };
    // For the menu self-check: each relayed menu bar once it is installed, and each pick of a
    // relayed item before it is sent.
    std::function<void(std::size_t menus)> onMenuBar;
    std::function<void(const std::string& title)> onMenuPick;

    // A window and sink taken over from a session being restored, before `start`.
    void reuse(std::shared_ptr<ViewerWindow> window, std::shared_ptr<FrameSink> sink);

    // The screen frame (window points) of the window a new window opens centred on, on that
    // window's monitor; set before `start`. None lets the window manager place it.
    std::optional<QRect> centreOn;

    void start();
    void answer(const std::string& offer);
    void stop(const std::string& reason);
    // Ends the media at once; the window shows the reason as a notice and closes once the
    // notice has been read.
    void refused(const std::string& reason);
    void endMedia(const std::string& reason);
    struct HandOver {
        std::shared_ptr<ViewerWindow> window;
        std::shared_ptr<FrameSink> sink;
    };
    std::optional<HandOver> handOver();
    void revoked();
    // The host answers again after a silence: the window comes back live, except one taken
    // over from an earlier session, which still shows that session's last picture and comes
    // live with this session's first.
    void answersAgain();
    // Whether this session's media has shown a picture.
    bool pictured() const { return pictured_; }
    void notice(const std::string& text);
    void received(const std::string& app, const std::vector<MenuEntry>& menus);
    void keyChanged(bool key);
    void setMuted(bool muted);
    // The host's `resized`: the size its window took for request `number` and the largest size.
    void accepted(double width, double height, std::int64_t number, double maxWidth, double maxHeight);

    // The menu bar's status title: the host, then " · " and the latency, or "round trip " and
    // the round trip, when a statistics sample has one.
    std::string statusTitle(std::optional<double> latency, std::optional<double> roundTrip) const;

    // One statistics pass's recording: the figures into the Diagnostics model, the window
    // menu's status and one log line. The pass runs by itself from the window's going live
    // until the media ends, reading the figures on a worker and recording them here.
    void logStatistics(const MediaStatistics& stats);
    // The Diagnostics panel beside the window: made on first use at its right edge, shown again
    // where the person left it.
    void showDiagnostics();
    DiagnosticsModel& diagnostics() { return *diagnostics_; }
    QQuickWindow* diagnosticsPanel() const { return diagnosticsPanel_.get(); }
    // The host's encoding time and sending delay (ms) from its latest figures for this window.
    std::optional<std::pair<double, double>> hostPart;

    const Uuid& id() const { return id_; }
    const WindowInfo& window() const { return window_; }
    ViewerWindow* viewerWindow() const { return viewerWindow_.get(); }
    const std::shared_ptr<FrameSink>& sink() const { return sink_; }
    const std::shared_ptr<FrameMeter>& meter() const { return meter_; }
    const std::shared_ptr<ClockBox>& clockBox() const { return clockBox_; }
    bool mediaEnded() const { return mediaEnded_; }
    bool muted() const { return muted_; }
    bool restorable = false;
    bool viewOnly = false;
    // The latest statistics read.
    MediaStatistics last;

private:
    explicit ViewerSession(Parts parts);
    std::string shortID() const;
    void log(const std::string& text) const;
    void windowClosed();
    void goLive();
    ViewerMenus::Owner menuOwner();
    ViewerMenus::App menuApp() const;
    void statisticsLater();
    // Reads the figures on the statistics worker; the answer comes back to the main thread.
    void readStatistics();
    void startAudioCheck();

    const Uuid id_;
    const WindowInfo window_;
    std::shared_ptr<MediaTransport> transport_;
    std::shared_ptr<SoundOutput> player_;
    std::shared_ptr<FrameMeter> meter_;
    std::shared_ptr<FrameSink> sink_;
    const std::string host_;
    const MacAccent::Colour accent_;
    std::shared_ptr<ClockBox> clockBox_;
    ViewerClock clock_;
    std::shared_ptr<ViewerWindow> viewerWindow_;
    std::optional<HandOver> reused_;
    std::optional<std::pair<std::string, std::vector<MenuEntry>>> menuBar_;
    bool mediaEnded_ = false;
    bool pictured_ = false;
    bool tookOver_ = false;
    bool muted_ = false;
    bool soundStarted_ = false;
    std::function<MediaStatistics()> statistics_;
    // The worker the pass reads on; each read holds it, so a read still waiting when the
    // session goes ends on the worker's own thread and the main thread never waits for it.
    std::shared_ptr<SerialQueue> statisticsQueue_;
    ViewerMenus::AudioControls audio_;
    // The sound self-check of this window, while "--audio-check" runs it.
    std::shared_ptr<AudioCheck> audioCheck_;
    bool statisticsRunning_ = false;
    SessionStatistics figures_;
    std::unique_ptr<DiagnosticsModel> diagnostics_;
    std::unique_ptr<QQuickWindow> diagnosticsPanel_;
    std::unique_ptr<NetLog::Task> netTask_;
};

}  // namespace duvo
