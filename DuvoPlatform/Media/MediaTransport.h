#pragma once

#include "DuvoKit/Core/Bytes.h"
#include "DuvoKit/Link/LinkBudget.h"
#include "DuvoPlatform/Media/MediaError.h"
#include "DuvoPlatform/Media/MediaStatistics.h"
#include "DuvoPlatform/Video/VideoFrame.h"

#include <cstdint>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

namespace duvo {

class MediaTransport;
namespace detail {
void postPipelineError(MediaTransport& transport, const std::string& text);
bool asksRoutersForPorts(MediaTransport& transport);
void loseVideoPackets(MediaTransport& transport, int every);
// Waits until the pipelines of closed transports have stopped their threads; false when some
// still run after `limit`.
bool waitForTeardowns(std::chrono::milliseconds limit);
}

// One WebRTC peer connection between a host and a viewer, over GStreamer's webrtcbin and
// libnice, with no ICE servers: only the machines' own (loopback included) candidates.
//
// The host sends one H.264 track, "duvo-window": pushed frames go through the program's
// encoder stage and then appsrc → h264parse → rtph264pay into webrtcbin. The viewer
// depayloads the track into the program's H264Decoder and hands out its 4:2:0 frames. Sound
// packets travel both ways, as opaque bytes, on the unordered, never-retransmitted data
// channel "duvo-sound" that the host creates.
//
// webrtcbin estimates no bandwidth here, so the host runs its own rate controller on the
// viewer's receiver reports, within the connection's bounds. And since a vanished peer never
// drives libnice into a failed state, a silence watch ends a connection that has heard
// nothing for `silenceLimit`.
//
// The offer/answer operations block the caller until webrtcbin has answered (a few
// milliseconds); they run on any thread but not inside a callback of this transport.
class MediaTransport : public std::enable_shared_from_this<MediaTransport> {
public:
    enum class Role { host, viewer };

    // A failure reported by WebRTC itself (offer, answer or a description refused).
    class Failure : public std::runtime_error {
        using std::runtime_error::runtime_error;
    };

    static constexpr const char* soundLabel = "duvo-sound";
    static constexpr const char* trackID = "duvo-window";
    // Sound waits no longer than this many bytes in the channel; more is dropped.
    static constexpr std::uint64_t soundBacklog = 9'760;
    static constexpr double silenceLimit = 3.0;
    // A real candidate line is about 100 bytes and a transport gathers a few dozen at most;
    // webrtcbin keeps whatever it is given until the transport goes, so more is refused.
    static constexpr std::size_t candidateLength = 512;
    static constexpr int candidatesPerTransport = 64;

    // Loads GStreamer and the plugins a transport uses on a thread of its own, so the first
    // transport of the program does not spend seconds of its caller's thread on the plugin
    // registry, the plugins' libraries and the DTLS certificate. Any thread; once per program,
    // and harmless when a transport is made before it finishes.
    static void prepare();
    // Waits for that preparation to end. Called before the program returns from main: a
    // thread still making its DTLS key as the C libraries tear down at exit would crash.
    static void finishPreparing();

    // The addresses ICE gathers candidates on: every address of every interface that is up,
    // whatever its name (a veth, bridge or tap link of containers and virtual machines too);
    // loopback's only when there is no other, as it reaches no other machine; IPv6 link-local
    // ones left out, as they need their interface named.
    static std::vector<std::string> localAddresses();

    // `bitrate` bounds the connection's bit rate.
    static std::shared_ptr<MediaTransport> make(Role role, LinkBudget bitrate, bool sound, bool video);
    ~MediaTransport();
    MediaTransport(const MediaTransport&) = delete;
    MediaTransport& operator=(const MediaTransport&) = delete;

    // Set by the owner before the exchange starts; cleared by close().
    // One local ICE candidate for the other machine; main thread.
    std::function<void(const std::string& sdp, const std::optional<std::string>& mid, std::int32_t line)> onCandidate;
    // "media connection failed" (the connection or the pipeline broke) or "media connection
    // closed"; main thread, at most once.
    std::function<void(const std::string& reason)> onEnded;
    // The peer connection is connected; main thread.
    std::function<void()> onConnected;
    // One decoded remote frame (viewer), in the decoder's 4:2:0 planes; the decoding thread.
    std::function<void(const YuvFrame& frame)> onFrame;
    // One message of the sound channel; the channel's thread.
    std::function<void(const Bytes& message)> onSound;

    // Host: one captured frame with its time in seconds on the monotonic clock; a sharp
    // refresh is encoded as a high-quality key frame. Dropped without a video track, after
    // close, or with a time that is not finite.
    void push(const VideoFrame& frame, double time, bool sharpRefresh);
    // Sends one sound message when the channel is open and not backed up; else drops it.
    void sendSound(const Bytes& message);

    // Host: makes the offer, sets it locally and returns its text (H.264 level raised).
    // Throws MediaError::closed after close, Failure when WebRTC refuses.
    std::string offer();
    // Viewer: takes the host's offer and returns the answer (level raised). Throws
    // MediaError::invalid for a text over SDP::maximumLength bytes or after close, Failure
    // otherwise.
    std::string answer(const std::string& offer);
    // Host: takes the viewer's answer. Throws as `answer`.
    void accept(const std::string& answer);
    // The same three without waiting for webrtcbin, for the main thread: `done` runs later on
    // the main thread with the description's text, or none and the failure's text; `refused`
    // only when the answer was refused. The local candidates found meanwhile are held back
    // until `done` has run, so that the description goes out before them. Nothing runs after
    // close(); an offer asked for after it throws MediaError::closed.
    using Described = std::function<void(std::optional<std::string> sdp, const std::string& failure)>;
    void offer(Described done);
    void answer(const std::string& offer, Described done);
    void accept(const std::string& answer, std::function<void(const std::string& failure)> refused);
    // One remote ICE candidate; false when refused and ignored: after close, empty, longer than
    // `candidateLength`, past `candidatesPerTransport`, or for an m-line that neither
    // description has (a mid the local description does not name included).
    bool add(const std::string& candidate, const std::optional<std::string>& mid, std::int32_t line);

    // One statistics report: webrtcbin's figures completed with the encoder's (host) or the
    // decoder's (viewer) own. The empty record after close. Blocks until webrtcbin answers.
    MediaStatistics statistics();
    // The same without waiting, for the main thread: `done` runs later on the main thread;
    // nothing after close().
    void statistics(std::function<void(MediaStatistics)> done);

    // Viewer: asks the host for a key frame through RTCP, at most twice a second. The
    // transport asks by itself when its decoder has lost the stream.
    void requestKeyframe();

    // GStreamer keeps no RTC event log: always false.
    bool startEventLog(const std::string& path);
    // What the event log's lines on the connection's setup (ICE gathering and checks, DTLS,
    // the connection's state, each with its monotonic time) begin with; "media" until set.
    void setLogName(const std::string& name);
    // Ends the connection for good; no callback comes after it returns. Safe to repeat, and from
    // inside a callback of this transport's. It waits only for a frame or sound packet being
    // handed over: the pipeline's threads are stopped on a thread of their own afterwards, and
    // the program waits for them as it ends.
    void close();

    Role role() const { return role_; }
    LinkBudget bitrate() const { return bitrate_; }
    // The bit rate the rate controller asks of the encoder now (host).
    std::int64_t targetBitrate() const;
    // The encoder stage of the video sent (host): the source its frames carry in
    // EncoderCounters; 0 without a video track.
    std::uint64_t encoderSource() const;
    // Key frames the viewer asked for (host) or asked (viewer) so far.
    std::int64_t keyframeRequests() const;

    struct Pipeline;
    struct Request;

private:
    friend void detail::postPipelineError(MediaTransport& transport, const std::string& text);
    friend bool detail::asksRoutersForPorts(MediaTransport& transport);
    friend void detail::loseVideoPackets(MediaTransport& transport, int every);

    MediaTransport(Role role, LinkBudget bitrate);
    void build(bool sound, bool video);
    void onMain(std::function<void(MediaTransport&)> work);
    void ended(const std::string& reason);
    void tick();

    // webrtcbin's report with the encoder's or decoder's own figures.
    MediaStatistics completed(StatisticsReport report);
    // A request made without waiting, whose end is handed to the main thread.
    std::shared_ptr<Request> request();
    // Starts an offer or answer made without waiting: candidates are held until it ends.
    std::shared_ptr<Request> describing(Described done);

    const Role role_;
    const LinkBudget bitrate_;
    std::shared_ptr<Pipeline> pipeline_;
    // Main thread: an offer or answer is being made, and the candidates that wait for it.
    bool describing_ = false;
    std::vector<std::tuple<std::string, std::optional<std::string>, std::int32_t>> heldCandidates_;
};

}  // namespace duvo
