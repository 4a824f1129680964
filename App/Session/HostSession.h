#pragma once

#include "App/Host/HostClock.h"
#include "App/Input/HostInput.h"
#include "App/Input/HostMenus.h"
#include "App/Session/Ages.h"
#include "App/Session/AudioIn.h"
#include "App/Session/Flag.h"
#include "App/Session/SessionCapture.h"
#include "App/Session/SessionTransport.h"
#include "DuvoKit/Core/Uuid.h"
#include "DuvoKit/Input/InputAllowance.h"
#include "DuvoKit/Link/LinkBudget.h"
#include "DuvoKit/Protocol/Signal.h"
#include "DuvoKit/Protocol/WindowInfo.h"
#include "DuvoPlatform/Media/MediaStatistics.h"
#include "DuvoPlatform/SelfCheck/NetLog.h"
#include "DuvoPlatform/Video/EncoderCounters.h"

#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace duvo {

// The host's half of one viewer's view of one shared window: captures the window with its
// sound, feeds the frames into a media transport in the host role, negotiates it with the
// viewer through `send`, measures what happens once a second and sums it up when it stops.
//
// The host controller makes one per accepted `open`, sets the callbacks below, stores it in
// the viewer's peer and calls `start`; it hands over the viewer's answer (`accept`) and
// candidates (`transport->add`) and ends it with `stop` after taking it out of the peer. The
// session never reports through anything but its callbacks: `onEnded` when it ended by itself
// (it keeps running until stopped), `onStopped` when a stop has finished.
//
// Everything here runs on the main thread; the frame and sound paths run on the capture's
// threads and touch only what they were given (the transport, the latency lists, the
// `sendsAudio` flag), never the session. After `stop` no callback of the session is called.
class HostSession : public std::enable_shared_from_this<HostSession> {
public:
    // What a session is made of. Tests hand in a transport and a capture of their own and a
    // clock whose timers fire when the test says.
    struct Services {
        std::function<std::shared_ptr<SessionTransport>(LinkBudget budget, bool sound)> transport = SessionTransport::host;
        std::function<std::shared_ptr<SessionCapture>()> capture = SessionCapture::window;
        HostClock clock = HostClock::system();
        // Whether this Mac may drive other programs: the accessibility registry answers and
        // the X server takes XTest input.
        std::function<bool()> accessibility = HostSession::accessibilityOn;
        // The viewer's input injector for a window of a process; none leaves input unsent.
        std::function<std::unique_ptr<HostInput>(std::uint32_t window, std::int32_t pid)> input;
        // Whether the window has the keyboard focus, and focusing it without raising it;
        // unset, the X server's focus of the window's process (HostFocus).
        std::function<bool(std::uint32_t window)> isKey;
        std::function<bool(std::uint32_t window)> focus;
        std::function<void(std::int32_t pid, std::function<void(HostMenus::Read)>)> readMenus = HostMenus::read;
        std::function<void(std::int32_t pid, std::vector<std::int64_t> path, std::string title,
                           std::function<void(HostMenus::Pressed)>)>
            pressMenu = HostMenus::press;
    };

    // The self-checks' fixture application: only its windows are measured frame by frame.
    static constexpr std::string_view fixtureBundleID = "com.fenwarik.duvo.fixture";
    static constexpr int framesPerSecond = 60;
    static constexpr std::size_t dropSeconds = 600;
    static constexpr const char* withoutSoundNotice =
        "This window opened without sound. Close it and open it again to try once more.";
    static constexpr const char* noAccessibilityNotice =
        "This window can be viewed, not used: Duvo needs Accessibility on the other Mac.";

    static std::shared_ptr<HostSession> make(Uuid id, WindowInfo window, LinkBudget budget);
    static std::shared_ptr<HostSession> make(Uuid id, WindowInfo window, LinkBudget budget, Services services);
    ~HostSession();
    HostSession(const HostSession&) = delete;
    HostSession& operator=(const HostSession&) = delete;

    // Starts capturing the X window (the listed window's id) and sends the viewer the offer.
    // Throws the capture's or the transport's error; then the capture is stopped and the
    // transport closed, and the owner drops the session without stopping it.
    void start(std::uint32_t target);
    // The same, with the offer and the capture's start on a worker thread: the offer is sent as
    // soon as it is made, and `done` comes on the main thread with the error or none, as the
    // start above would have thrown it. A session stopped or dropped before then never calls
    // `done`, and what had started is ended.
    void start(std::uint32_t target, std::function<void(std::exception_ptr failure)> done);
    // The viewer's answer; a refused one ends the session ("the answer was refused: …").
    void accept(const std::string& answer);
    // Ends the session for good with the reason: the statistics end with one last pass, the
    // capture stops, the transport closes, the end and the summary are logged, `onStopped`
    // is called once.
    void stop(const std::string& reason);

    // The preference "DuvoAudio" when it holds a Boolean, else on.
    static bool audioOn();

    // One statistics pass: the transport's figures, the rates for the viewer, the sound line
    // and the detailed line in the event log. The loop calls it once a second with figures
    // asked without waiting; without them it asks and waits (the last pass, at the end).
    void logStatistics();
    void logStatistics(MediaStatistics sample);
    // The last second's rates to the viewer (`sessionStats`) and to the controller (`onRates`),
    // from the difference of the transport's counters with the previous pass's.
    void reportRates(const MediaStatistics& statistics);
    // The session's figures as compact JSON with 24 sorted keys; empty when it cannot be written.
    std::string summary() const;

    // The first eight characters of the id, lower case: what every log line names it by.
    std::string tag() const;

    // The viewer's input, passed on as its permissions and its allowance allow: one message
    // injects at most InputAllowance::perMessage events, so the connection's next message
    // waits for the next turn of the event loop.
    void receive(const std::vector<InputEvent>& events);
    // Lets go of every key and button the viewer holds here: once it may no longer control
    // the window its releases are not passed on.
    void releaseInput();
    // The host's screen is locked: input is held back (`HostInput::setLocked`).
    void setLocked(bool locked);
    // Reads the application's menus and sends them; one read at a time, one more after it
    // when asked meanwhile.
    void sendMenus();
    // Presses the menu item the viewer chose, then sends the menus as the pick left them.
    void pickMenu(const std::vector<std::int64_t>& path, const std::string& title);

    // The AT-SPI registry answers and the X server has XTest.
    static bool accessibilityOn();

    const Uuid id;
    const WindowInfo window;
    const LinkBudget budget;
    const std::shared_ptr<SessionTransport> transport;
    const std::shared_ptr<SessionCapture> capture;
    // The window's process, when the window names it; without one there is no injector.
    std::optional<std::int32_t> pid;
    std::unique_ptr<HostInput> input;
    // Media-clock time of the viewer's last click, key, text or menu pick.
    std::optional<double> lastAction;
    std::int64_t viewOnlyDropped = 0;
    // Events over the allowance, never injected.
    std::int64_t inputDropped = 0;
    // Set by the controller before `start`.
    std::function<void(const Signal& message)> send = [](const Signal&) {};
    std::function<bool()> allowsControl = [] { return false; };
    // Whether this viewer may hear the window's sound at all (its permissions): says why sound
    // is not sent when `sendsAudio` is off.
    std::function<bool()> allowsSound = [] { return false; };
    std::function<void(const std::string& reason)> onEnded;
    std::function<void(const std::string& reason)> onStopped;
    std::function<void(double megabits, double framesPerSecond)> onRates;
    // Whether this session sends the window's sound; off when made.
    const std::shared_ptr<Flag> sendsAudio = std::make_shared<Flag>();
    std::shared_ptr<AudioIn> audioIn;

    // Latency samples in milliseconds: fixture frames drawn → captured, drawn → shown on the
    // host, shown → delivered by the capture; shown → encoded for every frame of this
    // session's encoder.
    const std::shared_ptr<Ages> captureAges;
    const std::shared_ptr<Ages> displayAges;
    const std::shared_ptr<Ages> deliveryAges;
    const std::shared_ptr<Ages> encodedAges;

private:
    // What the part of the start that waits gives: whether the capture has sound, the offer,
    // or the error.
    struct Started {
        bool withSound = false;
        std::string offer;
        std::exception_ptr failure;
    };

    HostSession(Uuid id, WindowInfo window, LinkBudget budget, Services services);

    // The start before the capture runs (callbacks, injector, menus), the part that waits on
    // other processes (any thread; on failure the capture is stopped and the transport
    // closed), and the rest once it has (main thread).
    void prepare(std::uint32_t target);
    static Started startMedia(const std::shared_ptr<SessionCapture>& capture,
                              const std::shared_ptr<SessionTransport>& transport, std::uint32_t target, bool audio);
    void finish(const Started& media);
    // The offer, then the candidates that waited for it.
    void sendOffer(const std::string& offer);

    void log(std::string_view text) const;
    void logInput(std::string_view text) const;
    void saidViewOnly(std::int64_t dropping, const std::string& what);
    void logStuck(const char* when, bool always);
    void connected();
    void scheduleStatistics();
    void startEncodedLog();
    double seconds() const;

    const Services services_;
    const double started_;
    const EncoderCounters::Snapshot countsAtStart_;
    EncoderCounters::Snapshot lastCounts_;
    MediaStatistics lastSample_;
    std::vector<std::int64_t> dropsPerSecond_;
    std::int64_t lastSourceFrames_ = 0;
    std::int64_t lastEncoded_ = 0;
    double lastLoggedAt_ = 0;  // seconds into the session of the last statistics line
    WindowCapture::Counts lastCaptured_;
    std::map<std::string, double> previousCounters_;

    bool menusReading_ = false;
    bool menusAgain_ = false;
    bool menusLogged_ = false;
    bool inputRefusedSaid_ = false;
    bool viewOnlySaid_ = false;
    InputAllowance allowance_;
    // When the dropped input was last logged: at most one line a second.
    std::optional<double> droppedSaid_;

    // The start's worker has not returned yet: a stop leaves the capture and the transport to it.
    bool starting_ = false;
    // Candidates found before the offer went out wait for it.
    bool offerSent_ = false;
    std::vector<Signal> heldCandidates_;

    bool statisticsRunning_ = false;
    bool inPass_ = false;
    bool stopped_ = false;
    bool locked_ = false;
    std::unique_ptr<NetLog::Task> netTask_;
    // The encoder whose frames this session's hook takes; 0 while it has none.
    std::uint64_t hookedSource_ = 0;
    // The newest sharp refresh of this session's own encoder, in bytes.
    const std::shared_ptr<std::atomic<std::int64_t>> sharpRefreshBytes_ = std::make_shared<std::atomic<std::int64_t>>(0);
};

}  // namespace duvo
