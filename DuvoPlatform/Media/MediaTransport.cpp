#include "DuvoPlatform/Media/MediaTransport.h"

// GLib's headers name a field `signals`, which Qt defines as a macro: GLib comes first.
#include "DuvoKit/Core/Json.h"
#include "DuvoPlatform/Media/detail/GstHandles.h"
#include "DuvoPlatform/Media/detail/PipelineFault.h"

#include "DuvoKit/Link/FreezeCounter.h"
#include "DuvoKit/Link/RateController.h"
#include "DuvoKit/Link/SDP.h"
#include "DuvoPlatform/Video/DuvoVideoEncoder.h"
#include "DuvoPlatform/Support/EventLog.h"
#include "DuvoPlatform/Video/H264Decoder.h"
#include "DuvoPlatform/Support/MonotonicClock.h"
#include "DuvoPlatform/Media/StatisticsReport.h"
#include "DuvoPlatform/Video/VideoError.h"

#include <gst/app/gstappsink.h>
#include <gst/app/gstappsrc.h>
#include <nice/agent.h>

#include <QCoreApplication>
#include <QMetaObject>
#include <QObject>
#include <QTimer>

// After GLib's headers: Qt's "signals" would otherwise rename a member of theirs.
#include "DuvoPlatform/Support/HandOff.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cmath>
#include <limits>
#include <mutex>
#include <set>
#include <thread>

namespace duvo {

namespace {

constexpr int payloadType = 96;
// Only one codec is offered: Constrained High with packetization mode 1 (the level is raised
// in the text afterwards). These fields overwrite the payloader's own, so the stream's real
// level never has to match the description's.
constexpr const char* sendCaps =
    "application/x-rtp,media=video,encoding-name=H264,payload=96,clock-rate=90000,"
    "packetization-mode=(string)1,profile-level-id=(string)640c1f,level-asymmetry-allowed=(string)1,"
    "rtcp-fb-nack-pli=(boolean)true,rtcp-fb-ccm-fir=(boolean)true";
// RTCP every half second or so: the rate controller and the silence watch live on it.
constexpr guint64 rtcpInterval = 500 * GST_MSECOND;
// The largest RTP packet the payloader makes: with SRTP's tag and UDP over IPv6 it still fits
// a 1500-byte Ethernet frame, so a small frame goes in as few packets as the link allows.
constexpr guint payloadBytes = 1400;
constexpr double keyframeRequestGap = 0.5;
// ICE's pacing timer Ta: the gap between two connectivity checks.
constexpr int checkPacingMilliseconds = 5;
constexpr double keepAliveGap = 1.0;
// The receive buffer asked for on the viewer's socket (the kernel caps it at its own limit).
// The socket's default of about 200 kB holds only some 90 packets once the kernel's own
// bookkeeping is counted: a key frame of a large, detailed window arrives faster than a busy
// receiving thread reads it, and the packets beyond the buffer are lost.
constexpr int receiveBufferBytes = 4 << 20;
// The sound channel's keep-alive note; no sound packet is one byte long.
const Bytes keepAlive{0};

void initialiseGStreamer() {
    static std::once_flag once;
    std::call_once(once, [] { gst_init(nullptr, nullptr); });
}

// Waits for webrtcbin's answer to one request and returns it (empty when webrtcbin replied
// with nothing); a refusal becomes a Failure. Inside the promise's change function the answer
// is there and nothing waits.
gst::Structure replyOf(GstPromise* promise) {
    if (gst_promise_wait(promise) != GST_PROMISE_RESULT_REPLIED) throw MediaTransport::Failure("WebRTC gave no answer");
    const GstStructure* answer = gst_promise_get_reply(promise);
    gst::Structure reply(answer ? gst_structure_copy(answer) : nullptr);
    if (reply && gst_structure_has_field(reply.get(), "error")) {
        GError* error = nullptr;
        gst_structure_get(reply.get(), "error", G_TYPE_ERROR, &error, nullptr);
        gst::Error owned(error);
        throw MediaTransport::Failure(owned ? owned->message : "WebRTC refused the request");
    }
    return reply;
}

gst::Structure wait(const gst::Promise& promise) { return replyOf(promise.get()); }

}  // namespace

struct MediaTransport::Pipeline {
    Role role = Role::host;
    MediaTransport* owner = nullptr;  // valid until close() returns
    const char* category = "capture";  // the event-log category: "sound" for a link without video

    gst::Element pipeline;
    // Owned by the pipeline.
    GstElement* webrtc = nullptr;
    GstElement* source = nullptr;  // host: appsrc of the video
    GstElement* sink = nullptr;    // viewer: appsink of the video
    std::shared_ptr<DuvoVideoEncoder> encoder;
    std::unique_ptr<H264Decoder> decoder;
    QObject* watch = nullptr;  // main thread: the once-a-second timer

    // Guards everything below and the owner's callbacks.
    std::mutex lock;
    bool closed = false;
    bool ended = false;
    bool connected = false;
    gst::DataChannel channel;
    std::map<guint, std::string> mids;
    // What the log lines of the connection's setup begin with.
    std::string logName = "media";
    // The m-lines of the local and the remote description: candidates for no other are refused.
    std::set<guint> lines;
    int candidatesTaken = 0;
    int candidatesRefused = 0;
    RateController controller{LinkBudget::unmeasured};
    double lastKeyframeRequest = -1e9;
    // Keep-alives: an idle connection sends nothing at all (not even RTCP), so the newest
    // frame is sent again and the sound channel carries a one-byte note once a second.
    std::optional<VideoFrame> lastPushed;
    double lastPushTime = 0;
    double lastSoundSent = 0;

    // GStreamer's threads and the transport's owner meet here, across GLib's locks the thread
    // sanitizer cannot see: every callback from those threads visits it, the pipeline is
    // released to them before it plays, and close takes it back once they have stopped.
    HandOffPoint streaming;

    std::atomic<double> lastHeard{0};
    // A test's loss of every so many video packets on arrival; 0 loses none.
    std::atomic<int> loseEvery{0};
    std::atomic<std::int64_t> videoPacketsHeard{0};
    // Viewer: the frames whose packets reached the depayloader and that never reached the
    // decoder (a packet of theirs lost, or a delta frame while waiting for a key frame). The
    // streaming thread notes the decoder's count as each frame begins.
    std::atomic<std::int64_t> framesLostBeforeDecoding{0};
    std::optional<std::uint32_t> frameTimestamp;
    std::int64_t decoderCountAtFrame = 0;
    std::atomic<bool> keyframeWanted{true};
    std::atomic<std::int64_t> keyframeRequests{0};
    std::atomic<std::int64_t> targetBitrate{0};
    std::atomic<int> decodedWidth{0};
    std::atomic<int> decodedHeight{0};
    // Viewer: the received video's freezes, fed on the decoding thread.
    std::mutex freezeLock;
    FreezeCounter freezes;

    // Ends the transport with "media connection failed" on the main thread; any thread, with
    // `lock` held and the transport not closed.
    void fail() {
        owner->onMain([](MediaTransport& transport) { transport.ended("media connection failed"); });
    }

    // Deliveries under way on GStreamer's or the decoder's threads: close waits for them, so
    // no callback of the owner's runs once it has returned, while the threads themselves are
    // stopped later, away from the caller.
    int delivering = 0;
    std::condition_variable delivered;

    // A callback of the owner's taken for one delivery, counted while it lasts.
    template <class Callback>
    class Delivery {
    public:
        Delivery() = default;
        Delivery(Pipeline* pipe, Callback call) : pipe_(pipe), call_(std::move(call)) {
            previous_ = std::exchange(deliveringHere, pipe);
        }
        Delivery(const Delivery&) = delete;
        Delivery& operator=(const Delivery&) = delete;
        ~Delivery() {
            if (!pipe_) return;
            deliveringHere = previous_;
            call_ = nullptr;
            std::lock_guard guard(pipe_->lock);
            if (--pipe_->delivering == 0) pipe_->delivered.notify_all();
        }
        explicit operator bool() const { return bool(call_); }
        template <class... Arguments>
        void operator()(Arguments&&... arguments) const {
            call_(std::forward<Arguments>(arguments)...);
        }

    private:
        Pipeline* pipe_ = nullptr;
        Pipeline* previous_ = nullptr;
        Callback call_;
    };

    template <class Callback>
    Delivery<Callback> take(Callback MediaTransport::*member) {
        Callback call;
        {
            std::lock_guard guard(lock);
            if (closed || !owner || !(owner->*member)) return {};
            call = owner->*member;
            ++delivering;
        }
        return Delivery<Callback>(this, std::move(call));
    }

    // The owner's callbacks are set before the exchange starts: from the offer or answer on, the
    // streaming threads, which read them, see them.
    void handOverCallbacks() { streaming.release(); }

    // The pipeline whose delivery this thread is in, if any: a close from inside its own
    // delivery cannot wait for itself.
    static thread_local Pipeline* deliveringHere;
};

thread_local MediaTransport::Pipeline* MediaTransport::Pipeline::deliveringHere = nullptr;

namespace {

// The thread that loads the media plugins ahead of the first window.
struct Preparation {
    std::mutex lock;
    std::thread thread;
    ~Preparation() {
        if (thread.joinable()) thread.join();
    }
};

Preparation& preparation() {
    static Preparation held;
    return held;
}

// Pipelines being stopped after their transports closed. Stopping one joins GStreamer's
// streaming threads, the encoder's and the decoder's: about 10 ms a window, which a link
// ending four windows at once spent on the main thread. Each is stopped on a thread of its own;
// the program waits for them as it ends, before the libraries' own clean-up at exit, and from
// then on a transport closed (by an object that outlives that wait) is stopped in place.
class Teardowns {
public:
    static Teardowns& shared() {
        // Never freed: an object ended after the wait at exit may still close a transport.
        static auto* held = new Teardowns;
        static const EndAtExit end{held};
        return *held;
    }

    void run(std::function<void()> work) {
        {
            std::lock_guard guard(lock_);
            if (!ending_) {
                ++running_;
                std::thread([this, work = std::move(work)]() mutable {
                    work();
                    work = nullptr;
                    std::lock_guard counted(lock_);
                    if (--running_ == 0) done_.notify_all();
                }).detach();
                return;
            }
        }
        work();
    }

    bool wait(std::chrono::milliseconds limit) {
        std::unique_lock guard(lock_);
        return done_.wait_for(guard, limit, [this] { return running_ == 0; });
    }

private:
    struct EndAtExit {
        Teardowns* teardowns;
        ~EndAtExit() {
            {
                std::lock_guard guard(teardowns->lock_);
                teardowns->ending_ = true;
            }
            // A pipeline that cannot stop must not hold the program's exit for ever.
            teardowns->wait(std::chrono::seconds(10));
        }
    };

    std::mutex lock_;
    std::condition_variable done_;
    int running_ = 0;
    bool ending_ = false;
};

}  // namespace

void MediaTransport::prepare() {
    static std::once_flag once;
    std::call_once(once, [] {
        const std::lock_guard held(preparation().lock);
        preparation().thread = std::thread([] {
            initialiseGStreamer();
            // The first DTLS element makes the program's certificate, an RSA key: a few hundred
            // milliseconds, and often more, that a window opened soon after the start would
            // otherwise wait for as its connection is made. So it comes before the rest.
            gst::Element dtls = gst::makeElement("dtlsdec");
            // The elements of both roles, and those webrtcbin adds once it connects.
            for (const char* name : {"webrtcbin", "appsrc", "appsink", "h264parse", "rtph264pay", "rtph264depay",
                                     "capssetter", "rtpbin", "nicesrc", "nicesink", "dtlssrtpenc", "dtlssrtpdec",
                                     "srtpenc", "srtpdec", "sctpenc", "sctpdec"}) {
                gst::Object factory(G_OBJECT(gst_element_factory_find(name)));
                if (factory) gst::Object loaded(G_OBJECT(gst_plugin_feature_load(GST_PLUGIN_FEATURE(factory.get()))));
            }
        });
        // A quit soon after the start finds the certificate still being made: it is waited for
        // as the application ends, before the libraries' own clean-up at exit (OpenSSL's
        // would pull the lock from under it).
        if (QCoreApplication::instance()) {
            qAddPostRoutine([] { finishPreparing(); });
        }
    });
}

void MediaTransport::finishPreparing() {
    const std::lock_guard held(preparation().lock);
    if (preparation().thread.joinable()) preparation().thread.join();
}

std::shared_ptr<MediaTransport> MediaTransport::make(Role role, LinkBudget bitrate, bool sound, bool video) {
    std::shared_ptr<MediaTransport> transport(new MediaTransport(role, bitrate));
    transport->build(sound, video);
    return transport;
}

MediaTransport::MediaTransport(Role role, LinkBudget bitrate) : role_(role), bitrate_(bitrate) {}

MediaTransport::~MediaTransport() { close(); }

namespace {

using Pipeline = MediaTransport::Pipeline;

// The user data of a GLib callback that may come after the transport has gone: a weak hold on
// its pipeline, dropped with the callback.
using Hold = HandedOff<std::function<std::shared_ptr<Pipeline>()>>;

gpointer holdWeakly(const std::shared_ptr<Pipeline>& pipe) {
    return new Hold([weak = std::weak_ptr<Pipeline>(pipe)] { return weak.lock(); });
}

void dropHold(gpointer hold) { delete static_cast<Hold*>(hold); }

std::shared_ptr<Pipeline> held(gpointer hold) { return (*static_cast<Hold*>(hold))(); }

void onMessage(GstWebRTCDataChannel*, GBytes* data, gpointer user) {
    auto* pipe = static_cast<Pipeline*>(user);
    const HandOffVisit visit(pipe->streaming);
    auto deliver = pipe->take(&MediaTransport::onSound);
    if (!deliver || !data) return;
    gsize size = 0;
    const auto* bytes = static_cast<const std::uint8_t*>(g_bytes_get_data(data, &size));
    if (size == keepAlive.size() && bytes[0] == keepAlive[0]) return;
    deliver(Bytes(bytes, bytes + size));
}

void adoptChannel(Pipeline* pipe, GstWebRTCDataChannel* channel) {
    gchar* label = nullptr;
    g_object_get(channel, "label", &label, nullptr);
    gst::Text owned(label);
    if (!owned || std::string(owned.get()) != MediaTransport::soundLabel) return;
    {
        std::lock_guard guard(pipe->lock);
        if (pipe->closed || pipe->channel) return;
        pipe->channel.reset(GST_WEBRTC_DATA_CHANNEL(gst_object_ref(channel)));
    }
    g_signal_connect(channel, "on-message-data", G_CALLBACK(onMessage), pipe);
}

void onDataChannel(GstElement*, GstWebRTCDataChannel* channel, gpointer user) {
    auto* pipe = static_cast<Pipeline*>(user);
    const HandOffVisit visit(pipe->streaming);
    adoptChannel(pipe, channel);
}

// The agent chose the pair the media will flow over: widen the receive buffer of its socket.
void pairSelected(NiceAgent* agent, guint stream, guint component, gchar*, gchar*, gpointer) {
    GSocket* socket = nice_agent_get_selected_socket(agent, stream, component);
    if (!socket) return;
    gst::Object owned(G_OBJECT(socket));
    GError* error = nullptr;
    if (!g_socket_set_option(socket, SOL_SOCKET, SO_RCVBUF, receiveBufferBytes, &error)) {
        gst::Error failure(error);
        EventLog::write("capture", std::string("the video socket's receive buffer stays small: ") +
                                       (failure ? failure->message : "?"));
    }
}

// One step of the connection's setup (ICE gathering and checks, the DTLS handshake, the
// connection as a whole) into the event log, from the thread that took it, with its time on
// the monotonic clock: the two machines' logs of one computer line up on it, and the time
// from the offer to the first picture splits into its stages.
void stepTaken(GObject* object, GParamSpec* changed, gpointer user) {
    auto* pipe = static_cast<Pipeline*>(user);
    const double now = monotonicSeconds();
    const HandOffVisit visit(pipe->streaming);
    if (!G_IS_PARAM_SPEC_ENUM(changed)) return;
    gint value = 0;
    g_object_get(object, changed->name, &value, nullptr);
    const GEnumValue* named = g_enum_get_value(G_PARAM_SPEC_ENUM(changed)->enum_class, value);
    std::string name;
    {
        std::lock_guard guard(pipe->lock);
        if (pipe->closed) return;
        name = pipe->logName;
    }
    const char* what = GST_IS_ELEMENT(object) && GST_ELEMENT(object) == pipe->webrtc ? "" : "dtls ";
    char monotonic[32];
    std::snprintf(monotonic, sizeof monotonic, "%.3f", now);
    EventLog::write(pipe->category, name + ": " + what + changed->name + " " + (named ? named->value_nick : std::to_string(value)) +
                                        " at " + monotonic + " s monotonic");
}

// Whether a packet as it arrives is one of the video's RTP packets: RTP keeps its header in
// the clear under SRTP, and no RTCP packet type reads as the video's payload type.
bool isVideoPacket(GstBuffer* buffer) {
    std::uint8_t header[2];
    if (gst_buffer_extract(buffer, 0, header, sizeof header) != sizeof header) return false;
    return (header[0] & 0xC0) == 0x80 && (header[1] & 0x7F) == payloadType;
}

// A test's loss: whether this video packet is one to lose.
bool loses(Pipeline* pipe, GstBuffer* buffer) {
    const int every = pipe->loseEvery.load();
    return every > 0 && isVideoPacket(buffer) && ++pipe->videoPacketsHeard % every == 0;
}

GstPadProbeReturn heard(GstPad*, GstPadProbeInfo* info, gpointer user) {
    auto* pipe = static_cast<Pipeline*>(user);
    const HandOffVisit visit(pipe->streaming);
    pipe->lastHeard.store(monotonicSeconds());
    if (pipe->loseEvery.load() <= 0) return GST_PAD_PROBE_OK;
    if (GST_PAD_PROBE_INFO_TYPE(info) & GST_PAD_PROBE_TYPE_BUFFER) {
        return loses(pipe, GST_PAD_PROBE_INFO_BUFFER(info)) ? GST_PAD_PROBE_DROP : GST_PAD_PROBE_OK;
    }
    GstBufferList* list = gst_buffer_list_make_writable(GST_PAD_PROBE_INFO_BUFFER_LIST(info));
    GST_PAD_PROBE_INFO_DATA(info) = list;
    gst_buffer_list_foreach(list, [](GstBuffer** buffer, guint, gpointer data) -> gboolean {
        if (loses(static_cast<Pipeline*>(data), *buffer)) {
            gst_buffer_unref(*buffer);
            *buffer = nullptr;
        }
        return TRUE;
    }, pipe);
    return GST_PAD_PROBE_OK;
}

// Elements webrtcbin makes as the connection takes shape: every packet that arrives passes
// its nicesrc (the silence watch listens there), and its RTP sessions send a receiver report
// every half second or so instead of every five (the rate controller and the silence watch
// live on them).
void elementAdded(GstBin*, GstBin*, GstElement* element, gpointer user) {
    GstElementFactory* factory = gst_element_get_factory(element);
    if (!factory) return;
    std::string kind = GST_OBJECT_NAME(factory);
    if (kind == "nicesrc") {
        if (gst::Pad pad{gst_element_get_static_pad(element, "src")}) {
            gst_pad_add_probe(pad.get(), GstPadProbeType(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_BUFFER_LIST), heard, user,
                              nullptr);
        }
    } else if (kind == "dtlssrtpenc") {
        g_signal_connect(element, "notify::connection-state", G_CALLBACK(stepTaken), user);
    } else if (kind == "rtpsession") {
        GObject* session = nullptr;
        g_object_get(element, "internal-session", &session, nullptr);
        if (gst::Object owned{session}) g_object_set(owned.get(), "rtcp-min-interval", rtcpInterval, nullptr);
    }
}

GstPadProbeReturn keyframeAsked(GstPad*, GstPadProbeInfo* info, gpointer user) {
    GstEvent* event = GST_PAD_PROBE_INFO_EVENT(info);
    const GstStructure* structure = event ? gst_event_get_structure(event) : nullptr;
    if (structure && GST_EVENT_TYPE(event) == GST_EVENT_CUSTOM_UPSTREAM && gst_structure_has_name(structure, "GstForceKeyUnit")) {
        auto* pipe = static_cast<Pipeline*>(user);
        const HandOffVisit visit(pipe->streaming);
        pipe->keyframeWanted = true;
        pipe->keyframeRequests += 1;
    }
    return GST_PAD_PROBE_OK;
}

// Viewer: asks the host for a key frame through RTCP (PLI/FIR), at most twice a second.
void askForKeyframe(Pipeline* pipe) {
    double now = monotonicSeconds();
    {
        std::lock_guard guard(pipe->lock);
        if (pipe->closed || !pipe->sink || now - pipe->lastKeyframeRequest < keyframeRequestGap) return;
        pipe->lastKeyframeRequest = now;
    }
    pipe->keyframeRequests += 1;
    GstStructure* structure = gst_structure_new("GstForceKeyUnit", "all-headers", G_TYPE_BOOLEAN, TRUE, nullptr);
    gst_element_send_event(pipe->sink, gst_event_new_custom(GST_EVENT_CUSTOM_UPSTREAM, structure));
}

GstFlowReturn decodeSample(GstAppSink* sink, gpointer user) {
    auto* pipe = static_cast<Pipeline*>(user);
    const HandOffVisit visit(pipe->streaming);
    gst::Sample sample(gst_app_sink_pull_sample(sink));
    if (!sample) return GST_FLOW_OK;
    GstBuffer* buffer = gst_sample_get_buffer(sample.get());
    GstMapInfo map;
    if (buffer && gst_buffer_map(buffer, &map, GST_MAP_READ)) {
        try {
            pipe->decoder->decode(map.data, map.size, std::int64_t(GST_BUFFER_PTS(buffer)));
        } catch (const VideoError&) {
            // The decoder waits for the next key frame; ask for it now rather than later.
            askForKeyframe(pipe);
        }
        gst_buffer_unmap(buffer, &map);
    }
    return GST_FLOW_OK;
}

// One received video packet on its way into the depayloader: a new RTP timestamp begins a
// frame and ends the one before, which reached the decoder only if the decoder's count of
// frames moved meanwhile (everything from here to the decoder runs on this one thread).
void notePacket(Pipeline* pipe, GstBuffer* buffer) {
    std::uint8_t header[8];
    if (gst_buffer_extract(buffer, 0, header, sizeof header) != sizeof header) return;
    const std::uint32_t timestamp = std::uint32_t(header[4]) << 24 | std::uint32_t(header[5]) << 16 |
                                    std::uint32_t(header[6]) << 8 | std::uint32_t(header[7]);
    if (pipe->frameTimestamp == timestamp) return;
    const std::int64_t decoded = pipe->decoder->counters().framesReceived;
    if (pipe->frameTimestamp && decoded == pipe->decoderCountAtFrame) pipe->framesLostBeforeDecoding += 1;
    pipe->frameTimestamp = timestamp;
    pipe->decoderCountAtFrame = decoded;
}

GstPadProbeReturn framePacket(GstPad*, GstPadProbeInfo* info, gpointer user) {
    auto* pipe = static_cast<Pipeline*>(user);
    const HandOffVisit visit(pipe->streaming);
    if (GST_PAD_PROBE_INFO_TYPE(info) & GST_PAD_PROBE_TYPE_BUFFER) {
        notePacket(pipe, GST_PAD_PROBE_INFO_BUFFER(info));
    } else if (GstBufferList* list = GST_PAD_PROBE_INFO_BUFFER_LIST(info)) {
        for (guint index = 0; index < gst_buffer_list_length(list); ++index) notePacket(pipe, gst_buffer_list_get(list, index));
    }
    return GST_PAD_PROBE_OK;
}

void onPadAdded(GstElement*, GstPad* pad, gpointer user) {
    auto* pipe = static_cast<Pipeline*>(user);
    const HandOffVisit visit(pipe->streaming);
    if (GST_PAD_DIRECTION(pad) != GST_PAD_SRC || pipe->role != MediaTransport::Role::viewer) return;
    {
        std::lock_guard guard(pipe->lock);
        if (pipe->closed || pipe->sink) return;  // later streams are ignored
    }
    gst::Element depayloader = gst::makeElement("rtph264depay");
    gst::Element parser = gst::makeElement("h264parse");
    gst::Element sink = gst::makeElement("appsink");
    if (!depayloader || !parser || !sink) {
        EventLog::write(pipe->category, "GStreamer lacks an element to receive the video");
        return;
    }
    g_object_set(depayloader.get(), "request-keyframe", TRUE, "wait-for-keyframe", TRUE, nullptr);
    gst::Caps caps(gst_caps_from_string("video/x-h264,stream-format=byte-stream,alignment=au"));
    g_object_set(sink.get(), "caps", caps.get(), "sync", FALSE, "max-buffers", 4u, "drop", FALSE, nullptr);
    GstAppSinkCallbacks callbacks{};
    callbacks.new_sample = decodeSample;
    gst_app_sink_set_callbacks(GST_APP_SINK(sink.get()), &callbacks, pipe, nullptr);
    gst_bin_add_many(GST_BIN(pipe->pipeline.get()), depayloader.get(), parser.get(), sink.get(), nullptr);
    gst_element_link_many(depayloader.get(), parser.get(), sink.get(), nullptr);
    {
        std::lock_guard guard(pipe->lock);
        pipe->sink = sink.get();
    }
    gst_element_sync_state_with_parent(sink.get());
    gst_element_sync_state_with_parent(parser.get());
    gst_element_sync_state_with_parent(depayloader.get());
    gst::Pad input(gst_element_get_static_pad(depayloader.get(), "sink"));
    gst_pad_add_probe(input.get(), GstPadProbeType(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_BUFFER_LIST), framePacket, pipe,
                      nullptr);
    if (gst_pad_link(pad, input.get()) != GST_PAD_LINK_OK) EventLog::write("capture", "the received video could not be linked");
}

struct ReceiverReport {
    std::optional<double> lost;
    std::optional<double> roundTrip;
};

gboolean readEntry(GQuark, const GValue* value, gpointer user) {
    if (!GST_VALUE_HOLDS_STRUCTURE(value)) return TRUE;
    const GstStructure* entry = gst_value_get_structure(value);
    GstWebRTCStatsType type;
    if (!gst_structure_get(entry, "type", GST_TYPE_WEBRTC_STATS_TYPE, &type, nullptr)) return TRUE;
    if (type != GST_WEBRTC_STATS_REMOTE_INBOUND_RTP) return TRUE;
    auto* report = static_cast<ReceiverReport*>(user);
    double number = 0;
    if (gst_structure_get_double(entry, "fraction-lost", &number)) report->lost = number;
    if (gst_structure_get_double(entry, "round-trip-time", &number)) report->roundTrip = number;
    return TRUE;
}

// Host: the viewer's latest receiver report drives the encoder's bit rate. webrtcbin answers
// on its own thread, possibly after the transport has gone: `hold` is a weak hold.
void statisticsArrived(GstPromise* promise, gpointer hold) {
    auto pipe = held(hold);
    if (!pipe) return;
    const HandOffVisit visit(pipe->streaming);
    ReceiverReport report;
    if (gst_promise_wait(promise) == GST_PROMISE_RESULT_REPLIED) {
        if (const GstStructure* statistics = gst_promise_get_reply(promise)) gst_structure_foreach(statistics, readEntry, &report);
    }
    if (!report.lost && !report.roundTrip) return;
    std::shared_ptr<DuvoVideoEncoder> encoder;
    std::int64_t rate = 0;
    {
        std::lock_guard guard(pipe->lock);
        if (pipe->closed) return;
        rate = pipe->controller.update(report.lost.value_or(0), report.roundTrip, monotonicSeconds());
        encoder = pipe->encoder;
    }
    pipe->targetBitrate = rate;
    if (encoder) encoder->setBitrate(rate, 0);
}

// The bus's user data: the pipeline held weakly (the bus may outlive the transport) and the
// event-log category.
struct BusWatch {
    std::weak_ptr<Pipeline> pipe;
    const char* category;
};

// Every error of the pipeline is logged and ends the transport: nothing flows through a broken
// pipeline, and before the connection is up no silence watch would ever notice.
// A sync handler that drops a message owns it. Each message holds its source element, so one
// left unreleased kept the whole webrtcbin, its threads and its sockets, after close.
GstBusSyncReply busMessage(GstBus*, GstMessage* posted, gpointer user) {
    gst::Message owned(posted);
    GstMessage* message = owned.get();
    if (GST_MESSAGE_TYPE(message) != GST_MESSAGE_ERROR) return GST_BUS_DROP;
    const auto* watch = static_cast<const BusWatch*>(user);
    GError* error = nullptr;
    gchar* debug = nullptr;
    gst_message_parse_error(message, &error, &debug);
    gst::Error ownedError(error);
    gst::Text ownedDebug(debug);
    EventLog::write(watch->category, std::string("GStreamer: ") + (ownedError ? ownedError->message : "?") + " (" +
                                         (ownedDebug ? ownedDebug.get() : "") + ")");
    auto pipe = watch->pipe.lock();
    if (!pipe) return GST_BUS_DROP;
    std::lock_guard guard(pipe->lock);
    if (pipe->closed) return GST_BUS_DROP;
    pipe->fail();
    return GST_BUS_DROP;
}

}  // namespace

std::vector<std::string> MediaTransport::localAddresses() {
    // libnice's own list leaves out interfaces named like containers' and virtual machines'
    // links ("veth…", "docker…", "virbr…", "vnet…"): two machines joined only by such a link
    // would find no path for the picture.
    std::vector<std::string> found;
    std::vector<std::string> loopback;
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return found;
    for (const ifaddrs* at = list; at; at = at->ifa_next) {
        if (!at->ifa_addr || !(at->ifa_flags & IFF_UP) || !(at->ifa_flags & IFF_RUNNING)) continue;
        const int family = at->ifa_addr->sa_family;
        char text[INET6_ADDRSTRLEN] = {};
        if (family == AF_INET) {
            inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(at->ifa_addr)->sin_addr, text, sizeof text);
        } else if (family == AF_INET6) {
            const auto* address = &reinterpret_cast<const sockaddr_in6*>(at->ifa_addr)->sin6_addr;
            if (IN6_IS_ADDR_LINKLOCAL(address)) continue;
            inet_ntop(AF_INET6, address, text, sizeof text);
        } else {
            continue;
        }
        auto& into = (at->ifa_flags & IFF_LOOPBACK) ? loopback : found;
        if (std::find(into.begin(), into.end(), text) == into.end()) into.emplace_back(text);
    }
    freeifaddrs(list);
    // Loopback reaches no other computer, and a candidate on it only costs the other end
    // checks sent into its own loopback (ahead of the real ones, since libnice ranks the
    // addresses given later higher): it is offered only where nothing else is, for the two
    // ends of one machine.
    return found.empty() ? loopback : found;
}

void MediaTransport::build(bool sound, bool video) {
    initialiseGStreamer();
    auto pipe = std::make_shared<Pipeline>();
    pipe->role = role_;
    pipe->owner = this;
    pipe->category = role_ == Role::host && !video ? "sound" : "capture";
    pipe->controller = RateController(bitrate_);
    pipe->targetBitrate = pipe->controller.rate;
    pipeline_ = pipe;

    pipe->pipeline = gst::makeElement("pipeline");
    gst::Element webrtcbin = gst::makeElement("webrtcbin");
    if (!pipe->pipeline || !webrtcbin) throw Failure("GStreamer has no webrtcbin");
    pipe->webrtc = webrtcbin.get();
    // The playout delay of 0 ms maps to the jitter buffer's latency: frames are shown as they
    // arrive.
    g_object_set(pipe->webrtc, "bundle-policy", GST_WEBRTC_BUNDLE_POLICY_MAX_BUNDLE, "latency", 0u, nullptr);
    gst_bin_add(GST_BIN(pipe->pipeline.get()), pipe->webrtc);
    gst::Bus bus(gst_element_get_bus(pipe->pipeline.get()));
    gst_bus_set_sync_handler(bus.get(), busMessage, new BusWatch{pipe, pipe->category},
                             [](gpointer watch) { delete static_cast<BusWatch*>(watch); });

    // libnice leaves out loopback, and links named like containers' ones, unless told: list
    // the addresses ourselves.
    GstWebRTCICE* ice = nullptr;
    g_object_get(pipe->webrtc, "ice-agent", &ice, nullptr);
    if (gst::ICE ownedICE{ice}) {
        GObject* agent = nullptr;
        if (g_object_class_find_property(G_OBJECT_GET_CLASS(ice), "agent")) g_object_get(ice, "agent", &agent, nullptr);
        if (gst::Object ownedAgent{agent}) {
            // No UPnP: a session must never ask the network's router to open a port towards
            // this machine. The two machines reach each other on the local network directly.
            g_object_set(ownedAgent.get(), "upnp", FALSE, nullptr);
            // The checks go out one per tick of libnice's pacing timer, and the first check,
            // the nomination after it and the pair's selection each wait for a tick: at the
            // default 20 ms that was some 60 ms of every connection's setup. With host
            // candidates alone there are a handful of pairs, so pacing them at the floor ICE
            // allows (5 ms) sends no burst worth holding back.
            if (g_object_class_find_property(G_OBJECT_GET_CLASS(ownedAgent.get()), "stun-pacing-timer")) {
                g_object_set(ownedAgent.get(), "stun-pacing-timer", guint(checkPacingMilliseconds), nullptr);
            }
            for (const auto& text : localAddresses()) {
                NiceAddress address;
                nice_address_init(&address);
                if (nice_address_set_from_string(&address, text.c_str())) {
                    nice_agent_add_local_address(NICE_AGENT(agent), &address);
                }
            }
            // The viewer receives the video; the host only reports.
            if (role_ == Role::viewer) g_signal_connect(ownedAgent.get(), "new-selected-pair", G_CALLBACK(pairSelected), nullptr);
        }
    }

    Pipeline* raw = pipe.get();
    g_signal_connect(pipe->webrtc, "on-ice-candidate", G_CALLBACK(+[](GstElement*, guint line, gchar* candidate, gpointer user) {
        auto* shared = static_cast<Pipeline*>(user);
        const HandOffVisit visit(shared->streaming);
        std::optional<std::string> mid;
        {
            std::lock_guard guard(shared->lock);
            if (shared->closed) return;
            auto found = shared->mids.find(line);
            if (found != shared->mids.end()) mid = found->second;
            shared->owner->onMain([sdp = std::string(candidate), mid, line](MediaTransport& transport) {
                if (transport.describing_) {
                    transport.heldCandidates_.emplace_back(sdp, mid, std::int32_t(line));
                } else if (transport.onCandidate) {
                    transport.onCandidate(sdp, mid, std::int32_t(line));
                }
            });
        }
    }), raw);
    g_signal_connect(pipe->webrtc, "notify::connection-state", G_CALLBACK(+[](GstElement* webrtc, GParamSpec*, gpointer user) {
        auto* shared = static_cast<Pipeline*>(user);
        const HandOffVisit visit(shared->streaming);
        GstWebRTCPeerConnectionState state;
        g_object_get(webrtc, "connection-state", &state, nullptr);
        std::lock_guard guard(shared->lock);
        if (shared->closed) return;
        if (state == GST_WEBRTC_PEER_CONNECTION_STATE_CONNECTED) {
            shared->connected = true;
            shared->lastHeard = monotonicSeconds();
            // What was encoded before now never reached the viewer: the first frame it gets
            // must be a key frame, or it waits for one it has to ask for.
            shared->keyframeWanted = true;
            shared->owner->onMain([](MediaTransport& transport) {
                if (transport.onConnected) transport.onConnected();
            });
        } else if (state == GST_WEBRTC_PEER_CONNECTION_STATE_FAILED) {
            shared->fail();
        } else if (state == GST_WEBRTC_PEER_CONNECTION_STATE_CLOSED) {
            shared->owner->onMain([](MediaTransport& transport) { transport.ended("media connection closed"); });
        }
    }), raw);
    for (const char* step : {"notify::ice-gathering-state", "notify::ice-connection-state", "notify::connection-state"}) {
        g_signal_connect(pipe->webrtc, step, G_CALLBACK(stepTaken), raw);
    }
    g_signal_connect(pipe->webrtc, "on-data-channel", G_CALLBACK(onDataChannel), raw);
    g_signal_connect(pipe->webrtc, "pad-added", G_CALLBACK(onPadAdded), raw);
    g_signal_connect(pipe->pipeline.get(), "deep-element-added", G_CALLBACK(elementAdded), raw);

    if (role_ == Role::viewer) {
        pipe->decoder = std::make_unique<H264Decoder>();
        pipe->decoder->onFrame = [raw](const YuvFrame& frame, std::int64_t) {
            raw->decodedWidth = frame.width;
            raw->decodedHeight = frame.height;
            {
                std::lock_guard guard(raw->freezeLock);
                raw->freezes.frame(monotonicSeconds());
            }
            auto deliver = raw->take(&MediaTransport::onFrame);
            // The decoded planes go out as they are: the frame sink draws them without
            // converting, and the decoder's frame keeps them alive for as long as needed.
            if (deliver) deliver(frame);
        };
    }

    if (role_ == Role::host && video) {
        gst::Element source = gst::makeElement("appsrc");
        gst::Element parser = gst::makeElement("h264parse");
        gst::Element payloader = gst::makeElement("rtph264pay");
        gst::Element setter = gst::makeElement("capssetter");
        if (!source || !parser || !payloader || !setter) throw Failure("GStreamer lacks an element of the video path");
        gst::Caps caps(gst_caps_from_string("video/x-h264,stream-format=byte-stream,alignment=au"));
        g_object_set(source.get(), "caps", caps.get(), "is-live", TRUE, "format", GST_FORMAT_TIME, "do-timestamp", TRUE, nullptr);
        g_object_set(parser.get(), "config-interval", -1, nullptr);
        // The parser already puts SPS and PPS in front of every key frame. The payloader would
        // put them in front of every IDR slice: a key frame of several slices would then reach
        // the viewer as one picture per slice, and every frame after it would be decoded
        // against a broken reference.
        g_object_set(payloader.get(), "config-interval", 0, "pt", guint(payloadType), "mtu", payloadBytes, nullptr);
        if (g_object_class_find_property(G_OBJECT_GET_CLASS(payloader.get()), "aggregate-mode")) {
            gst_util_set_object_arg(G_OBJECT(payloader.get()), "aggregate-mode", "zero-latency");
        }
        gst::Caps rtpCaps(gst_caps_from_string(sendCaps));
        // Merged, not replaced: the payloader's ssrc must stay, or webrtcbin's funnel cannot
        // route the viewer's key-frame requests back up to us.
        g_object_set(setter.get(), "caps", rtpCaps.get(), "replace", FALSE, "join", TRUE, nullptr);
        gst_bin_add_many(GST_BIN(pipe->pipeline.get()), source.get(), parser.get(), payloader.get(), setter.get(), nullptr);
        gst_element_link_many(source.get(), parser.get(), payloader.get(), setter.get(), nullptr);
        pipe->source = source.get();
        gst::Pad input(gst_element_request_pad_simple(pipe->webrtc, "sink_%u"));
        gst::Pad output(gst_element_get_static_pad(setter.get(), "src"));
        if (gst_pad_link(output.get(), input.get()) != GST_PAD_LINK_OK) throw Failure("the video could not be linked to WebRTC");
        // Negotiation needs the codec before caps flow: name it on the transceiver now.
        GstWebRTCRTPTransceiver* transceiver = nullptr;
        g_object_get(input.get(), "transceiver", &transceiver, nullptr);
        if (gst::Transceiver owned{transceiver}) {
            g_object_set(owned.get(), "direction", GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_SENDONLY, "codec-preferences", rtpCaps.get(),
                         nullptr);
        }
        gst::Pad sourcePad(gst_element_get_static_pad(pipe->source, "src"));
        gst_pad_add_probe(sourcePad.get(), GST_PAD_PROBE_TYPE_EVENT_UPSTREAM, keyframeAsked, raw, nullptr);

        pipe->encoder = DuvoVideoEncoder::make();
        pipe->encoder->startEncode(bitrate_.start, 60);
        pipe->encoder->setBitrate(pipe->controller.rate, 0);
        pipe->encoder->setCallback([raw](const DuvoVideoEncoder::EncodedImage& image) {
            GstBuffer* buffer = gst_buffer_new_memdup(image.data.data(), image.data.size());
            if (!image.keyframe) GST_BUFFER_FLAG_SET(buffer, GST_BUFFER_FLAG_DELTA_UNIT);
            gst_app_src_push_buffer(GST_APP_SRC(raw->source), buffer);
        });
    }

    pipe->streaming.release();
    if (gst_element_set_state(pipe->pipeline.get(), GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) throw Failure("WebRTC did not start");

    if (role_ == Role::host && sound) {
        gst::Structure options(gst_structure_new("application/data-channel", "ordered", G_TYPE_BOOLEAN, FALSE, "max-retransmits",
                                                 G_TYPE_INT, 0, nullptr));
        GstWebRTCDataChannel* channel = nullptr;
        g_signal_emit_by_name(pipe->webrtc, "create-data-channel", soundLabel, options.get(), &channel);
        if (gst::DataChannel created{channel}) adoptChannel(raw, created.get());
    }

    // The once-a-second work lives on the main thread: receiver reports into the rate
    // controller, and the silence watch.
    std::weak_ptr<MediaTransport> weak = weak_from_this();
    onMain([weak](MediaTransport& transport) {
        auto current = transport.pipeline_;
        if (!current || current->watch) return;
        current->watch = new QObject;
        auto* timer = new QTimer(current->watch);
        QObject::connect(timer, &QTimer::timeout, current->watch, [weak] {
            auto alive = weak.lock();
            if (!alive) return;
            alive->tick();
        });
        timer->start(1000);
    });
}

void MediaTransport::onMain(std::function<void(MediaTransport&)> work) {
    QCoreApplication* application = QCoreApplication::instance();
    if (!application) return;
    std::weak_ptr<MediaTransport> weak = weak_from_this();
    postTo(application, [weak, work = std::move(work)] {
        auto transport = weak.lock();
        if (!transport || !transport->pipeline_) return;
        {
            std::lock_guard guard(transport->pipeline_->lock);
            if (transport->pipeline_->closed) return;
        }
        work(*transport);
    });
}

void MediaTransport::ended(const std::string& reason) {
    std::function<void(const std::string&)> report;
    {
        std::lock_guard guard(pipeline_->lock);
        if (pipeline_->closed || pipeline_->ended) return;
        pipeline_->ended = true;
        report = onEnded;
    }
    if (report) report(reason);
}

void MediaTransport::tick() {
    auto pipe = pipeline_;
    {
        std::lock_guard guard(pipe->lock);
        if (pipe->closed || pipe->ended || !pipe->connected) return;
    }
    if (monotonicSeconds() - pipe->lastHeard.load() > silenceLimit) {
        ended("media connection failed");
        return;
    }
    double now = monotonicSeconds();
    std::optional<VideoFrame> repeat;
    bool note = false;
    {
        std::lock_guard guard(pipe->lock);
        if (pipe->lastPushed && now - pipe->lastPushTime >= keepAliveGap) repeat = pipe->lastPushed;
        note = pipe->channel && now - pipe->lastSoundSent >= keepAliveGap;
    }
    if (repeat) push(*repeat, now, false);
    if (note) sendSound(keepAlive);

    if (role_ != Role::host || !pipe->encoder) return;
    // webrtcbin keeps its own reference until it has answered.
    gst::Promise promise(gst_promise_new_with_change_func(statisticsArrived, holdWeakly(pipe), dropHold));
    g_signal_emit_by_name(pipe->webrtc, "get-stats", nullptr, promise.get());
}

void MediaTransport::push(const VideoFrame& frame, double time, bool sharpRefresh) {
    auto pipe = pipeline_;
    if (!pipe || !pipe->encoder || frame.isEmpty()) return;
    if (!std::isfinite(time) || std::abs(time * 1e9) >= double(std::numeric_limits<std::int64_t>::max())) return;
    {
        std::lock_guard guard(pipe->lock);
        if (pipe->closed) return;
        pipe->lastPushed = frame;
        pipe->lastPushed->sharpRefresh = false;
        pipe->lastPushTime = monotonicSeconds();
    }
    VideoFrame marked = frame;
    marked.sharpRefresh = sharpRefresh;
    bool keyframe = pipe->keyframeWanted.exchange(false);
    if (!pipe->encoder->encode(marked, std::int64_t(std::llround(time * 1e9)), keyframe) && keyframe) pipe->keyframeWanted = true;
}

void MediaTransport::sendSound(const Bytes& message) {
    auto pipe = pipeline_;
    gst::DataChannel channel;
    {
        std::lock_guard guard(pipe->lock);
        if (pipe->closed || !pipe->channel) return;
        channel.reset(GST_WEBRTC_DATA_CHANNEL(gst_object_ref(pipe->channel.get())));
        pipe->lastSoundSent = monotonicSeconds();
    }
    GstWebRTCDataChannelState state;
    guint64 buffered = 0;
    g_object_get(channel.get(), "ready-state", &state, "buffered-amount", &buffered, nullptr);
    if (state == GST_WEBRTC_DATA_CHANNEL_STATE_OPEN && buffered < soundBacklog) {
        gst::ByteBlock bytes(g_bytes_new(message.data(), message.size()));
        gst_webrtc_data_channel_send_data_full(channel.get(), bytes.get(), nullptr);
    }
}

namespace {

gst::SessionDescription describe(GstWebRTCSDPType type, const std::string& text) {
    GstSDPMessage* message = nullptr;
    GstSDPResult parsed = gst_sdp_message_new_from_text(text.c_str(), &message);
    gst::SDPMessage owned(message);
    if (parsed != GST_SDP_OK) throw MediaError::invalid();
    // The description takes the message over.
    return gst::SessionDescription(gst_webrtc_session_description_new(type, owned.release()));
}

}  // namespace

// Raises the level and notes the m-lines' mids for candidates: the description to set locally
// and its text.
static std::pair<gst::SessionDescription, std::string> localOf(Pipeline* pipe, const GstWebRTCSessionDescription& created) {
    gst::Text text(gst_sdp_message_as_text(created.sdp));
    std::string raised = SDP::raisingH264Level(text.get());
    gst::SessionDescription description = describe(created.type, raised);
    {
        std::lock_guard guard(pipe->lock);
        for (guint index = 0; index < gst_sdp_message_medias_len(description->sdp); ++index) {
            const char* mid = gst_sdp_media_get_attribute_val(gst_sdp_message_get_media(description->sdp, index), "mid");
            if (mid) pipe->mids[index] = mid;
            pipe->lines.insert(index);
        }
    }
    return {std::move(description), std::move(raised)};
}

// Raises the level, sets the description locally and notes the m-lines' mids for candidates.
static std::string setLocal(Pipeline* pipe, const GstWebRTCSessionDescription& created) {
    auto [description, raised] = localOf(pipe, created);
    gst::Promise promise(gst_promise_new());
    g_signal_emit_by_name(pipe->webrtc, "set-local-description", description.get(), promise.get());
    wait(promise);
    return raised;
}

// One request made without waiting: the pipeline held weakly (webrtcbin answers on its own
// thread, possibly after the transport has gone), and what runs on the main thread at its end.
struct MediaTransport::Request {
    std::weak_ptr<Pipeline> pipe;
    // Hands work to the main thread (the transport's onMain).
    std::function<void(std::function<void(MediaTransport&)>)> post;
    std::function<void(MediaTransport&, std::optional<std::string> sdp, const std::string& failure)> done;
    std::atomic<bool> finished{false};
};

namespace {

using Request = MediaTransport::Request;

// Ends the request once, on the main thread; nothing after close().
void finish(const std::shared_ptr<Request>& request, std::optional<std::string> sdp, std::string failure) {
    if (request->finished.exchange(true)) return;
    auto pipe = request->pipe.lock();
    if (!pipe) return;
    std::lock_guard guard(pipe->lock);
    if (pipe->closed) return;
    request->post([request, sdp = std::move(sdp), failure = std::move(failure)](MediaTransport& transport) {
        request->done(transport, sdp, failure);
    });
}

// Emits a request on webrtcbin with a promise whose answer goes to `then` on webrtcbin's thread.
void ask(GstElement* webrtc, const char* name, gpointer argument, std::function<void(GstPromise*)> then) {
    // Made here, answered on webrtcbin's thread, and let go by whichever lets go of the promise last.
    using Then = HandedOff<std::function<void(GstPromise*)>>;
    gst::Promise promise(gst_promise_new_with_change_func(
        [](GstPromise* answered, gpointer data) { (*static_cast<Then*>(data))(answered); }, new Then(std::move(then)),
        [](gpointer data) { delete static_cast<Then*>(data); }));
    g_signal_emit_by_name(webrtc, name, argument, promise.get());
}

// Sets the created description locally, then ends the request with its text.
void setLocalThen(Pipeline* pipe, const GstWebRTCSessionDescription& created, const std::shared_ptr<Request>& request) {
    auto [description, raised] = localOf(pipe, created);
    ask(pipe->webrtc, "set-local-description", description.get(), [request, raised = raised](GstPromise* answered) {
        try {
            replyOf(answered);
            finish(request, raised, {});
        } catch (const std::exception& error) {
            finish(request, std::nullopt, error.what());
        }
    });
}

// Creates the offer or answer, then sets it locally.
void createThen(Pipeline* pipe, const char* name, const char* field, const std::shared_ptr<Request>& request) {
    ask(pipe->webrtc, name, nullptr, [request, field](GstPromise* answered) {
        auto live = request->pipe.lock();
        if (!live) return;
        try {
            gst::Structure reply = replyOf(answered);
            GstWebRTCSessionDescription* created = nullptr;
            if (reply) gst_structure_get(reply.get(), field, GST_TYPE_WEBRTC_SESSION_DESCRIPTION, &created, nullptr);
            gst::SessionDescription owned(created);
            if (!owned) return finish(request, std::nullopt, "WebRTC gave no description");
            setLocalThen(live.get(), *owned, request);
        } catch (const std::exception& error) {
            finish(request, std::nullopt, error.what());
        }
    });
}

// Sets the other side's description without waiting; a refusal ends the request. False when
// the text is refused at once or the transport is closed.
bool setRemoteThen(Pipeline* pipe, GstWebRTCSDPType type, const std::string& text, const std::shared_ptr<Request>& request) {
    gst::SessionDescription description;
    try {
        if (text.size() > SDP::maximumLength) throw MediaError::invalid();
        description = describe(type, text);
    } catch (const std::exception& error) {
        finish(request, std::nullopt, error.what());
        return false;
    }
    {
        std::lock_guard guard(pipe->lock);
        if (pipe->closed) return false;
    }
    ask(pipe->webrtc, "set-remote-description", description.get(), [request](GstPromise* answered) {
        try {
            replyOf(answered);
        } catch (const std::exception& error) {
            finish(request, std::nullopt, error.what());
        }
    });
    return true;
}

}  // namespace

static void setRemote(Pipeline* pipe, GstWebRTCSDPType type, const std::string& text) {
    if (text.size() > SDP::maximumLength) throw MediaError::invalid();
    {
        std::lock_guard guard(pipe->lock);
        if (pipe->closed) throw MediaError::invalid();
    }
    gst::SessionDescription description = describe(type, text);
    {
        std::lock_guard guard(pipe->lock);
        for (guint index = 0; index < gst_sdp_message_medias_len(description->sdp); ++index) pipe->lines.insert(index);
    }
    gst::Promise promise(gst_promise_new());
    g_signal_emit_by_name(pipe->webrtc, "set-remote-description", description.get(), promise.get());
    wait(promise);
}

static std::string create(Pipeline* pipe, const char* request, const char* field) {
    gst::Promise promise(gst_promise_new());
    g_signal_emit_by_name(pipe->webrtc, request, nullptr, promise.get());
    gst::Structure reply = wait(promise);
    GstWebRTCSessionDescription* created = nullptr;
    if (reply) gst_structure_get(reply.get(), field, GST_TYPE_WEBRTC_SESSION_DESCRIPTION, &created, nullptr);
    gst::SessionDescription owned(created);
    if (!owned) throw MediaError::closed();
    return setLocal(pipe, *owned);
}

std::string MediaTransport::offer() {
    auto pipe = pipeline_;
    pipe->handOverCallbacks();
    {
        std::lock_guard guard(pipe->lock);
        if (pipe->closed) throw MediaError::closed();
    }
    return create(pipe.get(), "create-offer", "offer");
}

std::string MediaTransport::answer(const std::string& offer) {
    auto pipe = pipeline_;
    pipe->handOverCallbacks();
    setRemote(pipe.get(), GST_WEBRTC_SDP_TYPE_OFFER, offer);
    {
        std::lock_guard guard(pipe->lock);
        if (pipe->closed) throw MediaError::closed();
    }
    return create(pipe.get(), "create-answer", "answer");
}

void MediaTransport::accept(const std::string& answer) {
    auto pipe = pipeline_;
    setRemote(pipe.get(), GST_WEBRTC_SDP_TYPE_ANSWER, answer);
}

std::shared_ptr<MediaTransport::Request> MediaTransport::request() {
    auto made = std::make_shared<Request>();
    made->pipe = pipeline_;
    made->post = [weak = weak_from_this()](std::function<void(MediaTransport&)> work) {
        if (auto self = weak.lock()) self->onMain(std::move(work));
    };
    return made;
}

std::shared_ptr<MediaTransport::Request> MediaTransport::describing(Described done) {
    auto request = this->request();
    describing_ = true;
    request->done = [done = std::move(done)](MediaTransport& transport, std::optional<std::string> sdp,
                                             const std::string& failure) {
        done(std::move(sdp), failure);
        // The description has gone out: the candidates held back follow it.
        transport.describing_ = false;
        for (auto& [candidate, mid, line] : std::exchange(transport.heldCandidates_, {})) {
            if (transport.onCandidate) transport.onCandidate(candidate, mid, line);
        }
    };
    return request;
}

void MediaTransport::offer(Described done) {
    auto pipe = pipeline_;
    pipe->handOverCallbacks();
    {
        std::lock_guard guard(pipe->lock);
        if (pipe->closed) throw MediaError::closed();
    }
    createThen(pipe.get(), "create-offer", "offer", describing(std::move(done)));
}

void MediaTransport::answer(const std::string& offer, Described done) {
    auto pipe = pipeline_;
    pipe->handOverCallbacks();
    auto request = describing(std::move(done));
    // webrtcbin runs its requests in order: the answer is created once the offer is set.
    if (setRemoteThen(pipe.get(), GST_WEBRTC_SDP_TYPE_OFFER, offer, request)) {
        createThen(pipe.get(), "create-answer", "answer", request);
    }
}

void MediaTransport::accept(const std::string& answer, std::function<void(const std::string& failure)> refused) {
    auto request = this->request();
    request->done = [refused = std::move(refused)](MediaTransport&, std::optional<std::string>,
                                                   const std::string& failure) { refused(failure); };
    // Only a refusal is told: candidates added after this wait in webrtcbin's queue behind it.
    setRemoteThen(pipeline_.get(), GST_WEBRTC_SDP_TYPE_ANSWER, answer, request);
}

bool MediaTransport::add(const std::string& candidate, const std::optional<std::string>& mid, std::int32_t line) {
    auto pipe = pipeline_;
    guint index = 0;
    std::string refusal;
    {
        std::lock_guard guard(pipe->lock);
        if (pipe->closed || candidate.empty()) return false;
        if (candidate.size() > candidateLength) {
            refusal = std::to_string(candidate.size()) + " bytes";
        } else if (pipe->candidatesTaken >= candidatesPerTransport) {
            refusal = "more than " + std::to_string(candidatesPerTransport);
        } else if (line >= 0) {
            index = guint(line);
            // Before either description is known webrtcbin holds candidates back itself;
            // afterwards one for an m-line it does not have would stay held for good.
            if (!pipe->lines.empty() && !pipe->lines.contains(index)) refusal = "no m-line " + std::to_string(line);
        } else if (mid) {
            auto found = std::find_if(pipe->mids.begin(), pipe->mids.end(), [&](const auto& entry) { return entry.second == *mid; });
            if (found == pipe->mids.end()) {
                refusal = "no m-line named " + mid->substr(0, 32);
            } else {
                index = found->first;
            }
        } else {
            return false;
        }
        if (refusal.empty()) {
            ++pipe->candidatesTaken;
        } else if (pipe->candidatesRefused++ > 0) {
            // The first refusal says why; the rest are only counted, so a flood is one line.
            return false;
        }
    }
    if (!refusal.empty()) {
        EventLog::write(pipe->category, "a remote candidate was refused (" + refusal + "); later refusals go unlogged");
        return false;
    }
    g_signal_emit_by_name(pipe->webrtc, "add-ice-candidate", index, candidate.c_str());
    return true;
}

MediaStatistics MediaTransport::statistics() {
    auto pipe = pipeline_;
    {
        std::lock_guard guard(pipe->lock);
        if (pipe->closed) return MediaStatistics();
    }
    gst::Promise promise(gst_promise_new());
    g_signal_emit_by_name(pipe->webrtc, "get-stats", nullptr, promise.get());
    StatisticsReport report;
    if (gst_promise_wait(promise.get()) == GST_PROMISE_RESULT_REPLIED) {
        if (const GstStructure* reply = gst_promise_get_reply(promise.get())) report = StatisticsReport::fromWebRtcBin(reply);
    }
    return completed(std::move(report));
}

void MediaTransport::statistics(std::function<void(MediaStatistics)> done) {
    auto pipe = pipeline_;
    {
        std::lock_guard guard(pipe->lock);
        if (pipe->closed) return;
    }
    std::weak_ptr<MediaTransport> weak = weak_from_this();
    // webrtcbin's report is read on its thread; the encoder's or decoder's figures join it on
    // the main thread.
    ask(pipe->webrtc, "get-stats", nullptr, [weak, done = std::move(done)](GstPromise* answered) mutable {
        StatisticsReport report;
        if (gst_promise_wait(answered) == GST_PROMISE_RESULT_REPLIED) {
            if (const GstStructure* reply = gst_promise_get_reply(answered)) report = StatisticsReport::fromWebRtcBin(reply);
        }
        if (auto self = weak.lock()) {
            self->onMain([done = std::move(done), report = std::move(report)](MediaTransport& transport) mutable {
                done(transport.completed(std::move(report)));
            });
        }
    });
}

MediaStatistics MediaTransport::completed(StatisticsReport report) {
    auto pipe = pipeline_;
    if (pipe->encoder) {
        report.supplement(pipe->encoder->statisticsValues());
    } else if (pipe->decoder) {
        H264Decoder::Counters counters = pipe->decoder->counters();
        Json values = {{"framesDecoded", counters.framesDecoded},
                       {"keyFramesDecoded", counters.keyFramesDecoded},
                       {"totalDecodeTime", counters.totalDecodeTime},
                       {"framesReceived", counters.framesReceived},
                       {"framesDropped", counters.framesDropped + pipe->framesLostBeforeDecoding.load()}};
        {
            std::lock_guard guard(pipe->freezeLock);
            values["freezeCount"] = pipe->freezes.count();
            values["totalFreezesDuration"] = pipe->freezes.duration();
        }
        if (pipe->decodedWidth > 0) {
            values["frameWidth"] = pipe->decodedWidth.load();
            values["frameHeight"] = pipe->decodedHeight.load();
        }
        report.supplement(values);
    }
    return MediaStatistics(report);
}

void MediaTransport::requestKeyframe() {
    if (pipeline_ && role_ == Role::viewer) askForKeyframe(pipeline_.get());
}

bool MediaTransport::startEventLog(const std::string&) { return false; }

void MediaTransport::setLogName(const std::string& name) {
    if (!pipeline_) return;
    std::lock_guard guard(pipeline_->lock);
    pipeline_->logName = name;
}

void MediaTransport::close() {
    auto pipe = pipeline_;
    if (!pipe) return;
    gst::DataChannel channel;
    {
        std::unique_lock guard(pipe->lock);
        if (pipe->closed) return;
        pipe->closed = true;
        onCandidate = nullptr;
        onEnded = nullptr;
        onConnected = nullptr;
        onFrame = nullptr;
        onSound = nullptr;
        channel = std::move(pipe->channel);
        pipe->lastPushed.reset();
        // A frame or a sound packet being handed over finishes before this returns; none starts
        // from now on.
        const int own = Pipeline::deliveringHere == pipe.get() ? 1 : 0;
        pipe->delivered.wait(guard, [&] { return pipe->delivering <= own; });
    }
    if (pipe->encoder) {
        // Waits for a frame being handed to the appsrc: none is once this returns.
        pipe->encoder->setCallback(nullptr);
    }
    if (channel) g_signal_handlers_disconnect_by_data(channel.get(), pipe.get());
    if (pipe->watch) {
        pipe->watch->deleteLater();
        pipe->watch = nullptr;
    }
    // Nothing of the owner's is reached from here on: the rest is stopping threads.
    auto held = std::make_shared<gst::DataChannel>(std::move(channel));
    Teardowns::shared().run([pipe, held] {
        if (pipe->encoder) pipe->encoder->release();
        if (*held) gst_webrtc_data_channel_close(held->get());
        held->reset();
        if (pipe->pipeline) {
            // Stopping joins every streaming thread: no frame or message is in flight afterwards.
            gst_element_set_state(pipe->pipeline.get(), GST_STATE_NULL);
            pipe->streaming.acquire();
            if (pipe->webrtc) g_signal_handlers_disconnect_by_data(pipe->webrtc, pipe.get());
            gst::Bus bus(gst_element_get_bus(pipe->pipeline.get()));
            gst_bus_set_sync_handler(bus.get(), nullptr, nullptr, nullptr);
        }
        pipe->pipeline.reset();
        pipe->webrtc = nullptr;
        pipe->source = nullptr;
        pipe->sink = nullptr;
        pipe->decoder.reset();
    });
}

bool detail::waitForTeardowns(std::chrono::milliseconds limit) { return Teardowns::shared().wait(limit); }

bool detail::asksRoutersForPorts(MediaTransport& transport) {
    auto pipe = transport.pipeline_;
    if (!pipe || !pipe->webrtc) return false;
    GstWebRTCICE* ice = nullptr;
    g_object_get(pipe->webrtc, "ice-agent", &ice, nullptr);
    gst::ICE ownedICE(ice);
    GObject* agent = nullptr;
    if (ownedICE) g_object_get(ownedICE.get(), "agent", &agent, nullptr);
    gst::Object ownedAgent(agent);
    gboolean upnp = FALSE;
    if (ownedAgent) g_object_get(ownedAgent.get(), "upnp", &upnp, nullptr);
    return upnp;
}

void detail::loseVideoPackets(MediaTransport& transport, int every) {
    if (auto pipe = transport.pipeline_) pipe->loseEvery = every;
}

void detail::postPipelineError(MediaTransport& transport, const std::string& text) {
    auto pipe = transport.pipeline_;
    if (!pipe || !pipe->webrtc) return;
    gst::Error error(g_error_new_literal(GST_CORE_ERROR, GST_CORE_ERROR_FAILED, text.c_str()));
    gst_element_post_message(pipe->webrtc, gst_message_new_error(GST_OBJECT(pipe->webrtc), error.get(), nullptr));
}

std::int64_t MediaTransport::targetBitrate() const { return pipeline_ ? pipeline_->targetBitrate.load() : 0; }

std::uint64_t MediaTransport::encoderSource() const {
    // Made with the pipeline and kept until the transport goes.
    return pipeline_ && pipeline_->encoder ? pipeline_->encoder->source() : 0;
}

std::int64_t MediaTransport::keyframeRequests() const { return pipeline_ ? pipeline_->keyframeRequests.load() : 0; }

}  // namespace duvo
