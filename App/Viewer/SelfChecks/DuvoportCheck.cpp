#include "App/Viewer/SelfChecks/DuvoportCheck.h"

#include "App/Viewer/Flight/Duvoport.h"
#include "App/Viewer/ViewerWindow.h"
#include "DuvoPlatform/Support/EventLog.h"
#include "DuvoPlatform/Support/HomePaths.h"

#include <QCoreApplication>
#include <QPointer>

#include <gst/gst.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <thread>
#include <utility>

namespace duvo {

bool DuvoportCheck::started = false;

namespace {

// How long the end of the recording may take: the encoder still owes the few pictures its queue
// holds, and on a busy machine one picture has taken it almost 3 s.
constexpr int stopSeconds = 15;

void log(const std::string& text) { EventLog::write("viewer", text); }

std::unique_ptr<DuvoportCheck>& current() {
    static auto* one = new std::unique_ptr<DuvoportCheck>;
    return *one;
}

}  // namespace

void DuvoportCheck::begin(CheckClock clock) {
    if (current()) return;
    current() = std::make_unique<DuvoportCheck>(std::move(clock));
    Duvoport::onFinalPicture = [](int compared, int different) {
        if (current()) current()->finalPicture(compared, different);
    };
    Duvoport::onFinished = [](const DuvoportStats& stats) {
        if (current()) current()->finished(stats);
    };
    Duvoport::onStarted = [](Duvoport& run) {
        auto& check = current();
        if (!check) return;
        // The first opening and the first closing, each into its own movie.
        const auto flight = run.mode();
        if (std::exchange(flight == Duvoport::Mode::opening ? check->recorded_ : check->closingRecorded_, true)) return;
        // Where the tiles land and settle, on the panel: the window and a margin around it.
        const QRectF target = [&] {
            std::lock_guard guard(run.run().lock);
            return run.run().target;
        }();
        const QRectF area = target.adjusted(-96, -96, 96, 96);
        const QRect panel(QPoint(0, 0), run.stage().frame().size());
        const QRect crop = area.toAlignedRect().intersected(panel);
        if (auto failed = check->record(run.stage().window(), crop.x(), crop.y(), crop.width(), crop.height(), flight)) {
            log("duvoport check: recording failed: " + *failed);
            (flight == Duvoport::Mode::opening ? check->recording_ : check->closingRecording_) =
                std::make_shared<Recording>(Recording{"failed: " + *failed, {}});
        }
    };
    Duvoport::onEnding = [](Duvoport&, std::function<void()> release) {
        if (current()) {
            current()->stopRecording(std::move(release));
        } else {
            release();
        }
    };
}

void DuvoportCheck::end() {
    Duvoport::onFinalPicture = nullptr;
    Duvoport::onFinished = nullptr;
    Duvoport::onStarted = nullptr;
    Duvoport::onEnding = nullptr;
    current().reset();
    started = false;
}

void DuvoportCheck::live(ViewerWindow& window) {
    QPointer<ViewerWindow> weak(&window);
    auto& check = current();
    CheckClock clock = check ? check->clock_ : CheckClock::system();
    clock.after(3.0, [weak] {
        if (weak) weak->performClose();
    });
    // Without a closing flight nothing else would end the check: a window that closes plainly
    // (the effect off, say, because no compositor ran when the viewer started) reports no run.
    clock.after(bound, [] {
        if (current()) current()->overdue();
    });
}

nlohmann::json DuvoportCheck::figures(const DuvoportStats& stats) {
    return nlohmann::json{{"frames", stats.frames},
                          {"dropped", stats.dropped},
                          {"drops", stats.drops},
                          {"cpuMaxAt", stats.cpuMaxAt},
                          {"gpuMax", stats.gpuMax},
                          {"cpuMax", stats.cpuMax},
                          {"seconds", stats.seconds},
                          {"frameToLive", stats.frameToLive.value_or(-1.0)}};
}

void DuvoportCheck::finalPicture(int compared, int different) {
    result_["final"] = {{"compared", compared}, {"different", different}};
}

void DuvoportCheck::finished(const DuvoportStats& stats) {
    const bool opening = !result_.contains("open");
    result_[opening ? "open" : "close"] = figures(stats);
    if (opening) return;
    clock_.after(1.0, [this] {
        stopRecording();
        clock_.after(1.0, [this] { writeOnceRecorded(); });
    });
}

void DuvoportCheck::writeOnceRecorded() {
    // A reader of the results plays the movies: each is whole only once its recording ended.
    for (const auto& recording : {recording_, closingRecording_}) {
        if (recording && !recording->outcome) {
            recording->whenEnded = [this] { writeOnceRecorded(); };
            return;
        }
    }
    write();
}

void DuvoportCheck::overdue() {
    if (written_) return;
    std::string error = result_.contains("close") ? "the recording did not end" : "no closing flight ended";
    error += CheckResults::printed(" within %.0f s of the window going live", bound);
    if (!Duvoport::enabled()) error += " (the flight effect is off)";
    result_["error"] = error;
    write();
}

void DuvoportCheck::write() {
    written_ = true;
    result_["recording"] = recording_ ? recording_->outcome.value_or("not ended") : "none";
    result_["closingRecording"] = closingRecording_ ? closingRecording_->outcome.value_or("not ended") : "none";
    const auto failed = CheckResults::write(resultsFile, result_.dump(2) + "\n");
    const std::string outcome = result_.contains("error") ? result_["error"].get<std::string>() : "done";
    log(CheckResults::closing("duvoport check", outcome, failed));
}

std::optional<std::string> DuvoportCheck::record(unsigned long window, int x, int y, int width, int height,
                                                 DuvoportMode flight) {
    if (pipeline_) return "already recording";
    if (!window) return "no window to record";
    const auto folder = HomePaths::logFolder();
    if (!folder) return "there is no home folder";
    if (!gst_is_initialized()) gst_init(nullptr, nullptr);
    const std::filesystem::path movie = *folder / (flight == DuvoportMode::opening ? movieFile : closingMovieFile);
    std::error_code ignored;
    std::filesystem::remove(movie, ignored);
    // Made private before any picture goes in: the recording shows the screen.
    const int made = ::open(movie.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (made < 0) return "the movie file cannot be made";
    ::fchmod(made, 0600);
    ::close(made);
    // The encoder wants even sides.
    width = std::max(2, width - width % 2);
    height = std::max(2, height - height % 2);
    GstElement* pipeline = gst_pipeline_new("duvoport-recording");
    GstElement* source = gst_element_factory_make("ximagesrc", nullptr);
    GstElement* queue = gst_element_factory_make("queue", nullptr);
    GstElement* rate = gst_element_factory_make("videorate", nullptr);
    GstElement* filter = gst_element_factory_make("capsfilter", nullptr);
    GstElement* convert = gst_element_factory_make("videoconvert", nullptr);
    GstElement* encoder = gst_element_factory_make("x265enc", nullptr);
    GstElement* parse = gst_element_factory_make("h265parse", nullptr);
    GstElement* mux = gst_element_factory_make("qtmux", nullptr);
    GstElement* sink = gst_element_factory_make("filesink", nullptr);
    GstElement* all[] = {source, rate, filter, queue, convert, encoder, parse, mux, sink};
    if (!pipeline || std::any_of(std::begin(all), std::end(all), [](GstElement* e) { return !e; })) {
        for (GstElement* e : all)
            if (e) gst_object_unref(e);
        if (pipeline) gst_object_unref(pipeline);
        return "a recording element is missing (ximagesrc, x265enc, qtmux)";
    }
    // Only the panel's own window, never the screen around it.
    g_object_set(source, "xid", guint64(window), "startx", guint(x), "starty", guint(y), "endx", guint(x + width - 1),
                 "endy", guint(y + height - 1), "use-damage", FALSE, "show-pointer", FALSE, nullptr);
    // A slow encoder drops pictures instead of holding up the capture. The queue comes after the
    // steady rate: before it, the rate would fill each drop in again with copies, the encoder
    // would owe every picture of the flight, and on a busy machine the end of the recording
    // would wait seconds for that backlog. A few pictures are all it may owe.
    gst_util_set_object_arg(G_OBJECT(queue), "leaky", "downstream");
    g_object_set(queue, "max-size-buffers", guint(4), nullptr);
    // 30 pictures a second keep the encoder from taking the effect's own time on two cores.
    GstCaps* caps = gst_caps_from_string("video/x-raw,framerate=30/1");
    g_object_set(filter, "caps", caps, nullptr);
    gst_caps_unref(caps);
    gst_util_set_object_arg(G_OBJECT(encoder), "speed-preset", "ultrafast");
    gst_util_set_object_arg(G_OBJECT(encoder), "tune", "zerolatency");
    g_object_set(sink, "location", movie.c_str(), nullptr);
    gst_bin_add_many(GST_BIN(pipeline), source, rate, filter, queue, convert, encoder, parse, mux, sink, nullptr);
    if (!gst_element_link_many(source, rate, filter, queue, convert, encoder, parse, mux, sink, nullptr)) {
        gst_object_unref(pipeline);
        return "the recording elements do not fit together";
    }
    if (gst_element_set_state(pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
        gst_element_set_state(pipeline, GST_STATE_NULL);
        gst_object_unref(pipeline);
        return "the recording did not start";
    }
    pipeline_ = pipeline;
    auto& recording = flight == DuvoportMode::opening ? recording_ : closingRecording_;
    recording = std::make_shared<Recording>();
    running_ = recording;
    return std::nullopt;
}

void DuvoportCheck::stopRecording(std::function<void()> then) {
    if (!pipeline_) {
        if (then) then();
        return;
    }
    auto* pipeline = static_cast<GstElement*>(pipeline_);
    pipeline_ = nullptr;
    // The movie's index is written at the end of the stream. Waiting for it is no work for the
    // main thread: the source may be inside a picture of a busy display.
    std::weak_ptr<Recording> told = running_;
    auto* application = QCoreApplication::instance();
    std::thread([pipeline, then = std::move(then), told, application] {
        gst_element_send_event(pipeline, gst_event_new_eos());
        GstBus* bus = gst_element_get_bus(pipeline);
        GstMessage* message =
            gst_bus_timed_pop_filtered(bus, stopSeconds * GST_SECOND, GstMessageType(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
        std::string outcome = "saved";
        if (!message) {
            outcome = CheckResults::printed("no end of stream in %d s", stopSeconds);
            log("duvoport check: stopping the recording: " + outcome);
        } else if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR) {
            GError* error = nullptr;
            gst_message_parse_error(message, &error, nullptr);
            outcome = std::string("failed: ") + (error ? error->message : "unknown");
            log("duvoport check: recording " + outcome);
            if (error) g_error_free(error);
        } else {
            log("duvoport check: recording saved");
        }
        if (message) gst_message_unref(message);
        gst_object_unref(bus);
        gst_element_set_state(pipeline, GST_STATE_NULL);
        gst_object_unref(pipeline);
        if (application) {
            QMetaObject::invokeMethod(application, [told, outcome] {
                auto recording = told.lock();
                if (!recording) return;
                recording->outcome = outcome;
                if (auto whenEnded = std::exchange(recording->whenEnded, {})) whenEnded();
            }, Qt::QueuedConnection);
        }
        if (then) then();
    }).detach();
}

DuvoportCheck::~DuvoportCheck() { stopRecording(); }

}  // namespace duvo
