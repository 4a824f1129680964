#include "DuvoPlatform/Media/MediaTransport.h"

#include "DuvoKit/Link/RateController.h"
#include "DuvoKit/Link/SDP.h"
#include "DuvoPlatform/Video/DuvoVideoEncoder.h"
#include "DuvoPlatform/Support/EventLog.h"
#include "DuvoPlatform/Video/FrameConverter.h"
#include "DuvoPlatform/Video/H264Decoder.h"
#include "DuvoPlatform/Support/MonotonicClock.h"
#include "DuvoPlatform/Media/StatisticsReport.h"
#include "DuvoPlatform/Video/VideoError.h"

// GLib's headers name a field `signals`, which Qt defines as a macro: GLib comes first.
#define GST_USE_UNSTABLE_API
#include <gst/app/gstappsink.h>
#include <gst/app/gstappsrc.h>
#include <gst/gst.h>
#include <gst/sdp/sdp.h>
#include <gst/webrtc/webrtc.h>
#include <nice/agent.h>
#include <nice/interfaces.h>

#include <QCoreApplication>
#include <QMetaObject>
#include <QObject>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <cmath>
#include <limits>
#include <mutex>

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
constexpr double keyframeRequestGap = 0.5;
constexpr double keepAliveGap = 1.0;
// The sound channel's keep-alive note; no sound packet is one byte long.
const Bytes keepAlive{0};

void initialiseGStreamer() {
    static std::once_flag once;
    std::call_once(once, [] { gst_init(nullptr, nullptr); });
}

struct Reply {
    GstStructure* structure = nullptr;
    ~Reply() {
        if (structure) gst_structure_free(structure);
    }
};

// Waits for webrtcbin's answer to one request; a refusal becomes a Failure.
void wait(GstPromise* promise, Reply& reply) {
    GstPromiseResult result = gst_promise_wait(promise);
    const GstStructure* answer = result == GST_PROMISE_RESULT_REPLIED ? gst_promise_get_reply(promise) : nullptr;
    if (answer) reply.structure = gst_structure_copy(answer);
    gst_promise_unref(promise);
    if (result != GST_PROMISE_RESULT_REPLIED) throw MediaTransport::Failure("WebRTC gave no answer");
    if (reply.structure && gst_structure_has_field(reply.structure, "error")) {
        GError* error = nullptr;
        gst_structure_get(reply.structure, "error", G_TYPE_ERROR, &error, nullptr);
        std::string text = error ? error->message : "WebRTC refused the request";
        if (error) g_error_free(error);
        throw MediaTransport::Failure(text);
    }
}

}  // namespace

struct MediaTransport::Pipeline {
    Role role = Role::host;
    MediaTransport* owner = nullptr;  // valid until close() returns

    GstElement* pipeline = nullptr;
    GstElement* webrtc = nullptr;
    GstElement* source = nullptr;  // host: appsrc of the video
    GstElement* sink = nullptr;    // viewer: appsink of the video
    std::shared_ptr<DuvoVideoEncoder> encoder;
    std::unique_ptr<H264Decoder> decoder;
    FrameConverter converter;
    QObject* watch = nullptr;  // main thread: the once-a-second timer

    // Guards everything below and the owner's callbacks.
    std::mutex lock;
    bool closed = false;
    bool ended = false;
    bool connected = false;
    GstWebRTCDataChannel* channel = nullptr;
    std::map<guint, std::string> mids;
    RateController controller{LinkBudget::unmeasured};
    double lastKeyframeRequest = -1e9;
    // Keep-alives: an idle connection sends nothing at all (not even RTCP), so the newest
    // frame is sent again and the sound channel carries a one-byte note once a second.
    std::optional<VideoFrame> lastPushed;
    double lastPushTime = 0;
    double lastSoundSent = 0;

    std::atomic<double> lastHeard{0};
    std::atomic<bool> keyframeWanted{true};
    std::atomic<std::int64_t> keyframeRequests{0};
    std::atomic<std::int64_t> targetBitrate{0};
    std::atomic<int> decodedWidth{0};
    std::atomic<int> decodedHeight{0};

    template <class Callback>
    Callback take(Callback MediaTransport::*member) {
        std::lock_guard guard(lock);
        if (closed || !owner) return {};
        return owner->*member;
    }
};

std::shared_ptr<MediaTransport> MediaTransport::make(Role role, LinkBudget bitrate, bool sound, bool video) {
    std::shared_ptr<MediaTransport> transport(new MediaTransport(role, bitrate));
    transport->build(sound, video);
    return transport;
}

MediaTransport::MediaTransport(Role role, LinkBudget bitrate) : role_(role), bitrate_(bitrate) {}

MediaTransport::~MediaTransport() { close(); }

namespace {

using Pipeline = MediaTransport::Pipeline;

void adoptChannel(Pipeline* pipe, GstWebRTCDataChannel* channel);

void onMessage(GstWebRTCDataChannel*, GBytes* data, gpointer user) {
    auto* pipe = static_cast<Pipeline*>(user);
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
    bool ours = label && std::string(label) == MediaTransport::soundLabel;
    g_free(label);
    if (!ours) return;
    {
        std::lock_guard guard(pipe->lock);
        if (pipe->closed || pipe->channel) return;
        pipe->channel = GST_WEBRTC_DATA_CHANNEL(gst_object_ref(channel));
    }
    g_signal_connect(channel, "on-message-data", G_CALLBACK(onMessage), pipe);
}

void onDataChannel(GstElement*, GstWebRTCDataChannel* channel, gpointer user) { adoptChannel(static_cast<Pipeline*>(user), channel); }

GstPadProbeReturn heard(GstPad*, GstPadProbeInfo*, gpointer user) {
    static_cast<Pipeline*>(user)->lastHeard.store(monotonicSeconds());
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
        if (GstPad* pad = gst_element_get_static_pad(element, "src")) {
            gst_pad_add_probe(pad, GstPadProbeType(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_BUFFER_LIST), heard, user, nullptr);
            gst_object_unref(pad);
        }
    } else if (kind == "rtpsession") {
        GObject* session = nullptr;
        g_object_get(element, "internal-session", &session, nullptr);
        if (session) {
            g_object_set(session, "rtcp-min-interval", rtcpInterval, nullptr);
            g_object_unref(session);
        }
    }
}

GstPadProbeReturn keyframeAsked(GstPad*, GstPadProbeInfo* info, gpointer user) {
    GstEvent* event = GST_PAD_PROBE_INFO_EVENT(info);
    const GstStructure* structure = event ? gst_event_get_structure(event) : nullptr;
    if (structure && GST_EVENT_TYPE(event) == GST_EVENT_CUSTOM_UPSTREAM && gst_structure_has_name(structure, "GstForceKeyUnit")) {
        auto* pipe = static_cast<Pipeline*>(user);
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
    GstSample* sample = gst_app_sink_pull_sample(sink);
    if (!sample) return GST_FLOW_OK;
    GstBuffer* buffer = gst_sample_get_buffer(sample);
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
    gst_sample_unref(sample);
    return GST_FLOW_OK;
}

void onPadAdded(GstElement*, GstPad* pad, gpointer user) {
    auto* pipe = static_cast<Pipeline*>(user);
    if (GST_PAD_DIRECTION(pad) != GST_PAD_SRC || pipe->role != MediaTransport::Role::viewer) return;
    {
        std::lock_guard guard(pipe->lock);
        if (pipe->closed || pipe->sink) return;  // later streams are ignored
    }
    GstElement* depayloader = gst_element_factory_make("rtph264depay", nullptr);
    GstElement* parser = gst_element_factory_make("h264parse", nullptr);
    GstElement* sink = gst_element_factory_make("appsink", nullptr);
    g_object_set(depayloader, "request-keyframe", TRUE, "wait-for-keyframe", TRUE, nullptr);
    GstCaps* caps = gst_caps_from_string("video/x-h264,stream-format=byte-stream,alignment=au");
    g_object_set(sink, "caps", caps, "sync", FALSE, "max-buffers", 4u, "drop", FALSE, nullptr);
    gst_caps_unref(caps);
    GstAppSinkCallbacks callbacks{};
    callbacks.new_sample = decodeSample;
    gst_app_sink_set_callbacks(GST_APP_SINK(sink), &callbacks, pipe, nullptr);
    gst_bin_add_many(GST_BIN(pipe->pipeline), depayloader, parser, sink, nullptr);
    gst_element_link_many(depayloader, parser, sink, nullptr);
    {
        std::lock_guard guard(pipe->lock);
        pipe->sink = sink;
    }
    gst_element_sync_state_with_parent(sink);
    gst_element_sync_state_with_parent(parser);
    gst_element_sync_state_with_parent(depayloader);
    GstPad* input = gst_element_get_static_pad(depayloader, "sink");
    if (gst_pad_link(pad, input) != GST_PAD_LINK_OK) EventLog::write("capture", "the received video could not be linked");
    gst_object_unref(input);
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

// Host: the viewer's latest receiver report drives the encoder's bit rate.
void statisticsArrived(GstPromise* promise, gpointer user) {
    auto* pipe = static_cast<Pipeline*>(user);
    ReceiverReport report;
    if (gst_promise_wait(promise) == GST_PROMISE_RESULT_REPLIED) {
        if (const GstStructure* statistics = gst_promise_get_reply(promise)) gst_structure_foreach(statistics, readEntry, &report);
    }
    gst_promise_unref(promise);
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

// `category` is the event-log category of the transport: "sound" for a link without video.
GstBusSyncReply busMessage(GstBus*, GstMessage* message, gpointer category) {
    if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR) {
        GError* error = nullptr;
        gchar* debug = nullptr;
        gst_message_parse_error(message, &error, &debug);
        EventLog::write(static_cast<const char*>(category), std::string("GStreamer: ") + (error ? error->message : "?") +
                                                                " (" + (debug ? debug : "") + ")");
        if (error) g_error_free(error);
        g_free(debug);
    }
    return GST_BUS_DROP;
}

}  // namespace

void MediaTransport::build(bool sound, bool video) {
    initialiseGStreamer();
    auto pipe = std::make_shared<Pipeline>();
    pipe->role = role_;
    pipe->owner = this;
    pipe->controller = RateController(bitrate_);
    pipe->targetBitrate = pipe->controller.rate;
    pipeline_ = pipe;

    pipe->pipeline = gst_pipeline_new(nullptr);
    pipe->webrtc = gst_element_factory_make("webrtcbin", nullptr);
    if (!pipe->pipeline || !pipe->webrtc) throw Failure("GStreamer has no webrtcbin");
    // The playout delay of 0 ms maps to the jitter buffer's latency: frames are shown as they
    // arrive.
    g_object_set(pipe->webrtc, "bundle-policy", GST_WEBRTC_BUNDLE_POLICY_MAX_BUNDLE, "latency", 0u, nullptr);
    gst_bin_add(GST_BIN(pipe->pipeline), pipe->webrtc);
    GstBus* bus = gst_element_get_bus(pipe->pipeline);
    const char* category = role_ == Role::host && !video ? "sound" : "capture";
    gst_bus_set_sync_handler(bus, busMessage, const_cast<char*>(category), nullptr);
    gst_object_unref(bus);

    // libnice leaves loopback out unless told: list every local address, loopback included.
    GstWebRTCICE* ice = nullptr;
    g_object_get(pipe->webrtc, "ice-agent", &ice, nullptr);
    if (ice) {
        NiceAgent* agent = nullptr;
        if (g_object_class_find_property(G_OBJECT_GET_CLASS(ice), "agent")) g_object_get(ice, "agent", &agent, nullptr);
        if (agent) {
            GList* addresses = nice_interfaces_get_local_ips(TRUE);
            for (GList* at = addresses; at; at = at->next) {
                NiceAddress address;
                nice_address_init(&address);
                if (nice_address_set_from_string(&address, static_cast<const char*>(at->data))) {
                    nice_agent_add_local_address(agent, &address);
                }
            }
            g_list_free_full(addresses, g_free);
            g_object_unref(agent);
        }
        gst_object_unref(ice);
    }

    Pipeline* raw = pipe.get();
    g_signal_connect(pipe->webrtc, "on-ice-candidate", G_CALLBACK(+[](GstElement*, guint line, gchar* candidate, gpointer user) {
        auto* shared = static_cast<Pipeline*>(user);
        std::optional<std::string> mid;
        {
            std::lock_guard guard(shared->lock);
            if (shared->closed) return;
            auto found = shared->mids.find(line);
            if (found != shared->mids.end()) mid = found->second;
            shared->owner->onMain([sdp = std::string(candidate), mid, line](MediaTransport& transport) {
                if (transport.onCandidate) transport.onCandidate(sdp, mid, std::int32_t(line));
            });
        }
    }), raw);
    g_signal_connect(pipe->webrtc, "notify::connection-state", G_CALLBACK(+[](GstElement* webrtc, GParamSpec*, gpointer user) {
        auto* shared = static_cast<Pipeline*>(user);
        GstWebRTCPeerConnectionState state;
        g_object_get(webrtc, "connection-state", &state, nullptr);
        std::lock_guard guard(shared->lock);
        if (shared->closed) return;
        if (state == GST_WEBRTC_PEER_CONNECTION_STATE_CONNECTED) {
            shared->connected = true;
            shared->lastHeard = monotonicSeconds();
            shared->owner->onMain([](MediaTransport& transport) {
                if (transport.onConnected) transport.onConnected();
            });
        } else if (state == GST_WEBRTC_PEER_CONNECTION_STATE_FAILED) {
            shared->owner->onMain([](MediaTransport& transport) { transport.ended("media connection failed"); });
        } else if (state == GST_WEBRTC_PEER_CONNECTION_STATE_CLOSED) {
            shared->owner->onMain([](MediaTransport& transport) { transport.ended("media connection closed"); });
        }
    }), raw);
    g_signal_connect(pipe->webrtc, "on-data-channel", G_CALLBACK(onDataChannel), raw);
    g_signal_connect(pipe->webrtc, "pad-added", G_CALLBACK(onPadAdded), raw);
    g_signal_connect(pipe->pipeline, "deep-element-added", G_CALLBACK(elementAdded), raw);

    if (role_ == Role::viewer) {
        pipe->decoder = std::make_unique<H264Decoder>();
        pipe->decoder->onFrame = [raw](const YuvFrame& frame, std::int64_t) {
            raw->decodedWidth = frame.width;
            raw->decodedHeight = frame.height;
            auto deliver = raw->take(&MediaTransport::onFrame);
            if (!deliver) return;
            try {
                deliver(raw->converter.bgra(frame));
            } catch (const VideoError& error) {
                EventLog::write("capture", std::string("a received frame was dropped: ") + error.what());
            }
        };
    }

    if (role_ == Role::host && video) {
        pipe->source = gst_element_factory_make("appsrc", nullptr);
        GstElement* parser = gst_element_factory_make("h264parse", nullptr);
        GstElement* payloader = gst_element_factory_make("rtph264pay", nullptr);
        GstElement* setter = gst_element_factory_make("capssetter", nullptr);
        if (!pipe->source || !parser || !payloader || !setter) throw Failure("GStreamer lacks an element of the video path");
        GstCaps* caps = gst_caps_from_string("video/x-h264,stream-format=byte-stream,alignment=au");
        g_object_set(pipe->source, "caps", caps, "is-live", TRUE, "format", GST_FORMAT_TIME, "do-timestamp", TRUE, nullptr);
        gst_caps_unref(caps);
        g_object_set(parser, "config-interval", -1, nullptr);
        g_object_set(payloader, "config-interval", -1, "pt", guint(payloadType), "mtu", 1200u, nullptr);
        if (g_object_class_find_property(G_OBJECT_GET_CLASS(payloader), "aggregate-mode")) {
            gst_util_set_object_arg(G_OBJECT(payloader), "aggregate-mode", "zero-latency");
        }
        GstCaps* rtpCaps = gst_caps_from_string(sendCaps);
        // Merged, not replaced: the payloader's ssrc must stay, or webrtcbin's funnel cannot
        // route the viewer's key-frame requests back up to us.
        g_object_set(setter, "caps", rtpCaps, "replace", FALSE, "join", TRUE, nullptr);
        gst_bin_add_many(GST_BIN(pipe->pipeline), pipe->source, parser, payloader, setter, nullptr);
        gst_element_link_many(pipe->source, parser, payloader, setter, nullptr);
        GstPad* input = gst_element_request_pad_simple(pipe->webrtc, "sink_%u");
        GstPad* output = gst_element_get_static_pad(setter, "src");
        if (gst_pad_link(output, input) != GST_PAD_LINK_OK) throw Failure("the video could not be linked to WebRTC");
        gst_object_unref(output);
        // Negotiation needs the codec before caps flow: name it on the transceiver now.
        GstWebRTCRTPTransceiver* transceiver = nullptr;
        g_object_get(input, "transceiver", &transceiver, nullptr);
        if (transceiver) {
            g_object_set(transceiver, "direction", GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_SENDONLY, "codec-preferences", rtpCaps, nullptr);
            gst_object_unref(transceiver);
        }
        gst_object_unref(input);
        gst_caps_unref(rtpCaps);
        GstPad* sourcePad = gst_element_get_static_pad(pipe->source, "src");
        gst_pad_add_probe(sourcePad, GST_PAD_PROBE_TYPE_EVENT_UPSTREAM, keyframeAsked, raw, nullptr);
        gst_object_unref(sourcePad);

        pipe->encoder = DuvoVideoEncoder::make();
        pipe->encoder->startEncode(bitrate_.start, 60);
        pipe->encoder->setBitrate(pipe->controller.rate, 0);
        pipe->encoder->setCallback([raw](const DuvoVideoEncoder::EncodedImage& image) {
            GstBuffer* buffer = gst_buffer_new_memdup(image.data.data(), image.data.size());
            if (!image.keyframe) GST_BUFFER_FLAG_SET(buffer, GST_BUFFER_FLAG_DELTA_UNIT);
            gst_app_src_push_buffer(GST_APP_SRC(raw->source), buffer);
        });
    }

    if (gst_element_set_state(pipe->pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) throw Failure("WebRTC did not start");

    if (role_ == Role::host && sound) {
        GstStructure* options = gst_structure_new("application/data-channel", "ordered", G_TYPE_BOOLEAN, FALSE, "max-retransmits",
                                                  G_TYPE_INT, 0, nullptr);
        GstWebRTCDataChannel* channel = nullptr;
        g_signal_emit_by_name(pipe->webrtc, "create-data-channel", soundLabel, options, &channel);
        gst_structure_free(options);
        if (channel) {
            adoptChannel(raw, channel);
            g_object_unref(channel);
        }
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
    QMetaObject::invokeMethod(application, [weak, work = std::move(work)] {
        auto transport = weak.lock();
        if (!transport || !transport->pipeline_) return;
        {
            std::lock_guard guard(transport->pipeline_->lock);
            if (transport->pipeline_->closed) return;
        }
        work(*transport);
    }, Qt::QueuedConnection);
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
    GstPromise* promise = gst_promise_new_with_change_func(statisticsArrived, pipe.get(), nullptr);
    g_signal_emit_by_name(pipe->webrtc, "get-stats", nullptr, promise);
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
    GstWebRTCDataChannel* channel = nullptr;
    {
        std::lock_guard guard(pipe->lock);
        if (pipe->closed || !pipe->channel) return;
        channel = GST_WEBRTC_DATA_CHANNEL(gst_object_ref(pipe->channel));
        pipe->lastSoundSent = monotonicSeconds();
    }
    GstWebRTCDataChannelState state;
    guint64 buffered = 0;
    g_object_get(channel, "ready-state", &state, "buffered-amount", &buffered, nullptr);
    if (state == GST_WEBRTC_DATA_CHANNEL_STATE_OPEN && buffered < soundBacklog) {
        GBytes* bytes = g_bytes_new(message.data(), message.size());
        gst_webrtc_data_channel_send_data_full(channel, bytes, nullptr);
        g_bytes_unref(bytes);
    }
    gst_object_unref(channel);
}

namespace {

GstWebRTCSessionDescription* describe(GstWebRTCSDPType type, const std::string& text) {
    GstSDPMessage* message = nullptr;
    if (gst_sdp_message_new_from_text(text.c_str(), &message) != GST_SDP_OK) throw MediaError::invalid();
    return gst_webrtc_session_description_new(type, message);
}

}  // namespace

// Raises the level, sets the description locally and notes the m-lines' mids for candidates.
static std::string setLocal(Pipeline* pipe, GstWebRTCSessionDescription* created) {
    gchar* text = gst_sdp_message_as_text(created->sdp);
    std::string raised = SDP::raisingH264Level(text);
    g_free(text);
    GstWebRTCSessionDescription* description = describe(created->type, raised);
    {
        std::lock_guard guard(pipe->lock);
        for (guint index = 0; index < gst_sdp_message_medias_len(description->sdp); ++index) {
            const char* mid = gst_sdp_media_get_attribute_val(gst_sdp_message_get_media(description->sdp, index), "mid");
            if (mid) pipe->mids[index] = mid;
        }
    }
    GstPromise* promise = gst_promise_new();
    g_signal_emit_by_name(pipe->webrtc, "set-local-description", description, promise);
    gst_webrtc_session_description_free(description);
    Reply reply;
    wait(promise, reply);
    return raised;
}

static void setRemote(Pipeline* pipe, GstWebRTCSDPType type, const std::string& text) {
    if (text.size() > SDP::maximumLength) throw MediaError::invalid();
    {
        std::lock_guard guard(pipe->lock);
        if (pipe->closed) throw MediaError::invalid();
    }
    GstWebRTCSessionDescription* description = describe(type, text);
    GstPromise* promise = gst_promise_new();
    g_signal_emit_by_name(pipe->webrtc, "set-remote-description", description, promise);
    gst_webrtc_session_description_free(description);
    Reply reply;
    wait(promise, reply);
}

static std::string create(Pipeline* pipe, const char* request, const char* field) {
    GstPromise* promise = gst_promise_new();
    g_signal_emit_by_name(pipe->webrtc, request, nullptr, promise);
    Reply reply;
    wait(promise, reply);
    GstWebRTCSessionDescription* created = nullptr;
    if (!reply.structure || !gst_structure_get(reply.structure, field, GST_TYPE_WEBRTC_SESSION_DESCRIPTION, &created, nullptr) || !created) {
        throw MediaError::closed();
    }
    std::string text;
    try {
        text = setLocal(pipe, created);
    } catch (...) {
        gst_webrtc_session_description_free(created);
        throw;
    }
    gst_webrtc_session_description_free(created);
    return text;
}

std::string MediaTransport::offer() {
    auto pipe = pipeline_;
    {
        std::lock_guard guard(pipe->lock);
        if (pipe->closed) throw MediaError::closed();
    }
    return create(pipe.get(), "create-offer", "offer");
}

std::string MediaTransport::answer(const std::string& offer) {
    auto pipe = pipeline_;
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

void MediaTransport::add(const std::string& candidate, const std::optional<std::string>& mid, std::int32_t line) {
    auto pipe = pipeline_;
    guint index = 0;
    {
        std::lock_guard guard(pipe->lock);
        if (pipe->closed) return;
        if (line >= 0) {
            index = guint(line);
        } else if (mid) {
            auto found = std::find_if(pipe->mids.begin(), pipe->mids.end(), [&](const auto& entry) { return entry.second == *mid; });
            if (found == pipe->mids.end()) return;
            index = found->first;
        } else {
            return;
        }
    }
    if (candidate.empty()) return;
    g_signal_emit_by_name(pipe->webrtc, "add-ice-candidate", index, candidate.c_str());
}

MediaStatistics MediaTransport::statistics() {
    auto pipe = pipeline_;
    {
        std::lock_guard guard(pipe->lock);
        if (pipe->closed) return MediaStatistics();
    }
    GstPromise* promise = gst_promise_new();
    g_signal_emit_by_name(pipe->webrtc, "get-stats", nullptr, promise);
    StatisticsReport report;
    if (gst_promise_wait(promise) == GST_PROMISE_RESULT_REPLIED) {
        if (const GstStructure* reply = gst_promise_get_reply(promise)) report = StatisticsReport::fromWebRtcBin(reply);
    }
    gst_promise_unref(promise);
    if (pipe->encoder) {
        report.supplement(pipe->encoder->statisticsValues());
    } else if (pipe->decoder) {
        H264Decoder::Counters counters = pipe->decoder->counters();
        Json values = {{"framesDecoded", counters.framesDecoded},
                       {"keyFramesDecoded", counters.keyFramesDecoded},
                       {"totalDecodeTime", counters.totalDecodeTime}};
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

void MediaTransport::close() {
    auto pipe = pipeline_;
    if (!pipe) return;
    GstWebRTCDataChannel* channel = nullptr;
    {
        std::lock_guard guard(pipe->lock);
        if (pipe->closed) return;
        pipe->closed = true;
        onCandidate = nullptr;
        onEnded = nullptr;
        onConnected = nullptr;
        onFrame = nullptr;
        onSound = nullptr;
        channel = pipe->channel;
        pipe->channel = nullptr;
        pipe->lastPushed.reset();
    }
    if (pipe->encoder) {
        // Waits for a frame being handed to the appsrc: none is once this returns.
        pipe->encoder->setCallback(nullptr);
        pipe->encoder->release();
    }
    if (channel) {
        g_signal_handlers_disconnect_by_data(channel, pipe.get());
        gst_webrtc_data_channel_close(channel);
        gst_object_unref(channel);
    }
    // Stopping joins every streaming thread: no frame or message is in flight afterwards.
    gst_element_set_state(pipe->pipeline, GST_STATE_NULL);
    g_signal_handlers_disconnect_by_data(pipe->webrtc, pipe.get());
    gst_object_unref(pipe->pipeline);
    pipe->pipeline = nullptr;
    pipe->webrtc = nullptr;
    pipe->source = nullptr;
    pipe->sink = nullptr;
    if (pipe->watch) {
        pipe->watch->deleteLater();
        pipe->watch = nullptr;
    }
}

std::int64_t MediaTransport::targetBitrate() const { return pipeline_ ? pipeline_->targetBitrate.load() : 0; }

std::int64_t MediaTransport::keyframeRequests() const { return pipeline_ ? pipeline_->keyframeRequests.load() : 0; }

}  // namespace duvo
