/*
 * Records the sound of one process through PulseAudio and hands it on in blocks. `start` connects
 * a context on a threaded main loop, then asks for stream events and for the streams already
 * playing. Both answers end in `sinkInput`, which picks a stream of the process; `record` prepares
 * its recording, `sinkFound` connects it to the sink's monitor, and `readable` delivers what
 * arrives. The callbacks share `Loop`, touched only on the loop's thread or under its lock once
 * that thread runs.
 */
#include "DuvoPlatform/Capture/WindowSound.h"

#include "DuvoPlatform/Support/EventLog.h"
#include "DuvoPlatform/Support/MonotonicClock.h"
#include "DuvoKit/Core/CHandle.h"

#include <QSettings>

// Xlib's macros come after every Qt header.
#include "DuvoPlatform/Support/detail/XErrors.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <pulse/pulseaudio.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>

namespace duvo {

namespace {

// Sound attempts still to fail on purpose ("DuvoFailSound"), shared by every capture.
std::atomic<int>& forcedFailures() {
    // Read once per process, so the count runs down across all captures. Without the setting it is
    // 0 and no attempt is made to fail.
    static std::atomic<int> remaining{QSettings().value("DuvoFailSound").toInt()};
    return remaining;
}

}  // namespace

// Everything the PulseAudio callbacks need; its address is their user data, so it must not move or
// go while they can still run. `stream` doubles as the state: null means looking for a stream to
// record.
struct WindowSound::Loop {
    pa_threaded_mainloop* mainloop = nullptr;
    pa_context* context = nullptr;
    pa_stream* stream = nullptr;
    std::uint32_t recorded = PA_INVALID_INDEX;
    std::int32_t process = 0;
    Deliver deliver;
    // Set on the loop's own thread when the sound ends from inside a delivery.
    bool silenced = false;

    // Also runs on a half-built loop when `start` throws, hence the null checks. Callbacks are
    // cleared under the lock before the context goes, so none sees a dying `Loop`. The lock is
    // given up before the stop, which waits for the loop's thread and would hang if that thread
    // could not get it.
    ~Loop() {
        if (!mainloop) return;
        pa_threaded_mainloop_lock(mainloop);
        dropStream();
        if (context) {
            pa_context_set_state_callback(context, nullptr, nullptr);
            pa_context_set_subscribe_callback(context, nullptr, nullptr);
            pa_context_disconnect(context);
            pa_context_unref(context);
            context = nullptr;
        }
        pa_threaded_mainloop_unlock(mainloop);
        pa_threaded_mainloop_stop(mainloop);
        pa_threaded_mainloop_free(mainloop);
    }

    // Called on the loop's thread or with its lock held. Afterwards `recorded` matches no stream,
    // and the next fitting one can be taken.
    void dropStream() {
        if (!stream) return;
        pa_stream_set_read_callback(stream, nullptr, nullptr);
        pa_stream_disconnect(stream);
        pa_stream_unref(stream);
        stream = nullptr;
        recorded = PA_INVALID_INDEX;
    }

    // Wakes `start`, which waits for the context to become ready or fail.
    static void contextState(pa_context*, void* self) {
        pa_threaded_mainloop_signal(static_cast<Loop*>(self)->mainloop, 0);
    }

    // Keeps the recording on a living stream: new and changed streams are looked at only while
    // nothing is recorded.
    static void changed(pa_context* context, pa_subscription_event_type_t type, std::uint32_t index, void* self) {
        auto* loop = static_cast<Loop*>(self);
        if ((type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK) != PA_SUBSCRIPTION_EVENT_SINK_INPUT) return;
        if ((type & PA_SUBSCRIPTION_EVENT_TYPE_MASK) == PA_SUBSCRIPTION_EVENT_REMOVE) {
            if (index == loop->recorded) {
                loop->dropStream();
                // The process may have other streams still playing, which will send no new event,
                // so all are listed again. Letting go of the operation does not cancel the
                // request.
                pa_operation_unref(pa_context_get_sink_input_info_list(context, &Loop::sinkInput, loop));
            }
            return;
        }
        if (!loop->stream) pa_operation_unref(pa_context_get_sink_input_info(context, index, &Loop::sinkInput, loop));
    }

    static void sinkInput(pa_context* context, const pa_sink_input_info* info, int last, void* self) {
        auto* loop = static_cast<Loop*>(self);
        // A list ends with a call that has `last` set and no info. Once one stream is taken,
        // further matches are passed over, so two playing streams give one recording.
        if (last || !info || loop->stream) return;
        const char* owner = pa_proplist_gets(info->proplist, PA_PROP_APPLICATION_PROCESS_ID);
        // The property is text, so the process number is compared as text: 4321 matches "4321". A
        // stream that names no process is skipped.
        if (!owner || std::to_string(loop->process) != owner) return;
        loop->record(info->index, info->sink);
    }

    void record(std::uint32_t sinkInput, std::uint32_t sink) {
        pa_sample_spec format{PA_SAMPLE_FLOAT32LE, std::uint32_t(WindowCapture::sampleRate), std::uint8_t(WindowCapture::channels)};
        stream = pa_stream_new(context, "Duvo window sound", &format, nullptr);
        if (!stream) return;
        recorded = sinkInput;
        // Limits the recording to this one playback stream; the monitor alone would carry
        // everything the sink plays. It has to be set before the stream connects.
        pa_stream_set_monitor_stream(stream, sinkInput);
        pa_stream_set_read_callback(stream, &Loop::readable, this);
        // 5 ms fragments, one sound packet each: sound is sent the moment it is produced, and
        // packets leave one by one rather than in pairs the viewer's small buffer must wait out.
        pa_buffer_attr attributes{};
        attributes.maxlength = std::uint32_t(-1);
        // 5 ms at 48 kHz is 240 frames; at 2 channels of 4 bytes each that makes 1920 bytes.
        attributes.fragsize = std::uint32_t(pa_usec_to_bytes(5000, &format));
        // The monitor of the sink the stream plays on, named by its index.
        sinkOfStream = sink;
        pa_operation_unref(pa_context_get_sink_info_by_index(context, sink, &Loop::sinkFound, this));
        // Still in time for `sinkFound`: its answer is handled by the loop only after this call
        // has returned.
        pendingAttributes = attributes;
    }

    std::uint32_t sinkOfStream = PA_INVALID_INDEX;
    pa_buffer_attr pendingAttributes{};

    static void sinkFound(pa_context*, const pa_sink_info* info, int last, void* self) {
        auto* loop = static_cast<Loop*>(self);
        // The stream may have been dropped while the sink was looked up, or be connecting already;
        // either way there is nothing to connect.
        if (last || !info || !loop->stream || pa_stream_get_state(loop->stream) != PA_STREAM_UNCONNECTED) return;
        std::string monitor = std::to_string(info->monitor_source);
        // The server is asked to fit its latency to the fragment size, and the recording is not to
        // be moved to another source.
        auto flags = pa_stream_flags_t(PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE);
        // After a failure `stream` is null again, so the next stream event can start a new
        // recording.
        if (pa_stream_connect_record(loop->stream, monitor.c_str(), &loop->pendingAttributes, flags) < 0) loop->dropStream();
    }

    static void readable(pa_stream* stream, std::size_t, void* self) {
        auto* loop = static_cast<Loop*>(self);
        const void* data = nullptr;
        std::size_t bytes = 0;
        // Empties the buffer in one call, one delivery per fragment. Each peeked fragment must be
        // dropped before the next peek, or the same one comes back.
        while (pa_stream_readable_size(stream) > 0) {
            if (pa_stream_peek(stream, &data, &bytes) < 0) return;
            // No bytes means an empty buffer, and then there is nothing to drop; a hole has a
            // length but no data.
            if (bytes == 0) return;
            WindowCapture::Sound sound;
            sound.time = monotonicSeconds();
            if (const pa_sample_spec* given = pa_stream_get_sample_spec(stream)) {
                sound.rate = given->rate;
                sound.channels = given->channels;
            }
            if (data) {
                const auto* samples = static_cast<const float*>(data);
                sound.samples.assign(samples, samples + bytes / sizeof(float));
            } else {
                // A hole in the recording reads as silence of its length.
                sound.samples.assign(bytes / sizeof(float), 0.0f);
            }
            pa_stream_drop(stream);
            // A delivery may have ended the sound, so this is checked again before each further
            // one.
            if (loop->silenced) return;
            if (loop->deliver) loop->deliver(sound);
        }
    }
};

std::optional<std::int32_t> WindowSound::processOf(std::uint32_t window) {
    // The window may close at any moment: its BadWindow is recorded here, where Xlib's default
    // handler would end the process.
    struct Watched {
        Display* display = XOpenDisplay(nullptr);
        Watched() {
            if (display) XErrors::watch(display);
        }
        ~Watched() {
            if (!display) return;
            XErrors::forget(display);
            XCloseDisplay(display);
        }
    } connection;
    Display* display = connection.display;
    if (!display) return std::nullopt;
    // Asks only for an existing atom: if no client ever made it, no window can carry the property.
    Atom property = XInternAtom(display, "_NET_WM_PID", True);
    if (property == None) return std::nullopt;
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    int read = XGetWindowProperty(display, window, property, 0, 1, False, XA_CARDINAL, &type, &format, &count, &after,
                                  &data);
    // Owns the data from here on, so each return below frees it.
    CHandle<unsigned char, XFree> value(data);
    if (XErrors::take(display) != Success) return std::nullopt;
    if (read != Success || !value || format != 32 || count != 1) return std::nullopt;
    // Xlib hands out 32-bit properties as an array of longs, 8 bytes each on 64-bit Linux, so the
    // value is read as a long and then narrowed.
    return std::int32_t(*reinterpret_cast<unsigned long*>(value.get()));
}

std::unique_ptr<WindowSound> WindowSound::start(std::int32_t process, Deliver deliver) {
    auto loop = std::make_unique<Loop>();
    loop->process = process;
    loop->deliver = std::move(deliver);
    loop->mainloop = pa_threaded_mainloop_new();
    if (!loop->mainloop) throw std::runtime_error("no PulseAudio main loop");
    pa_threaded_mainloop_set_name(loop->mainloop, "com.fenwarik.duvo.capture.audio");
    loop->context = pa_context_new(pa_threaded_mainloop_get_api(loop->mainloop), "Duvo");
    if (!loop->context) throw std::runtime_error("no PulseAudio context");
    pa_context_set_state_callback(loop->context, &Loop::contextState, loop.get());
    // Does not launch a sound server when none is running.
    if (pa_context_connect(loop->context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
        throw std::runtime_error(std::string("PulseAudio: ") + pa_strerror(pa_context_errno(loop->context)));
    }
    if (pa_threaded_mainloop_start(loop->mainloop) < 0) throw std::runtime_error("PulseAudio main loop did not start");
    // Holding the lock from the state check to the wait, which releases it while sleeping, keeps a
    // state change from slipping in between and being missed.
    pa_threaded_mainloop_lock(loop->mainloop);
    pa_context_state_t state;
    while ((state = pa_context_get_state(loop->context)) != PA_CONTEXT_READY) {
        if (!PA_CONTEXT_IS_GOOD(state)) {
            std::string error = pa_strerror(pa_context_errno(loop->context));
            // Unlocked before the throw, because unwinding destroys the loop and stops its thread.
            pa_threaded_mainloop_unlock(loop->mainloop);
            throw std::runtime_error("PulseAudio: " + error);
        }
        pa_threaded_mainloop_wait(loop->mainloop);
    }
    // Events are subscribed to before the list is asked for, so a stream that starts in between is
    // not missed; one reported by both is still recorded once.
    pa_context_set_subscribe_callback(loop->context, &Loop::changed, loop.get());
    pa_operation_unref(pa_context_subscribe(loop->context, PA_SUBSCRIPTION_MASK_SINK_INPUT, nullptr, nullptr));
    pa_operation_unref(pa_context_get_sink_input_info_list(loop->context, &Loop::sinkInput, loop.get()));
    pa_threaded_mainloop_unlock(loop->mainloop);

    std::unique_ptr<WindowSound> sound(new WindowSound());
    sound->loop_ = std::move(loop);
    return sound;
}

std::unique_ptr<WindowSound> WindowSound::startWithRetries(std::optional<std::int32_t> process, Deliver deliver) {
    if (!process) {
        EventLog::write("capture", "the window names no process; its sound is not captured");
        return nullptr;
    }
    // The picture is never given up for the sound: the third attempt runs without it.
    for (int attempt = 1; attempt <= 2; ++attempt) {
        try {
            int remaining = forcedFailures().load();
            // Takes one failure from the shared count. A lost exchange reloads `remaining`; after
            // a won one it keeps the old value, above 0, and the attempt throws. With a count of 1
            // and two captures starting, just one fails.
            while (remaining > 0 && !forcedFailures().compare_exchange_weak(remaining, remaining - 1)) {
            }
            if (remaining > 0) throw std::runtime_error("failure asked for by DuvoFailSound");
            // `deliver` is copied, not moved, so the second attempt still has it.
            return start(*process, deliver);
        } catch (const std::exception& error) {
            EventLog::write("capture", "the window's sound didn't start (try " + std::to_string(attempt) + ")");
            EventLog::write("capture", std::string("sound start failed: ") + error.what());
        }
        if (attempt == 1) std::this_thread::sleep_for(std::chrono::milliseconds(400));
    }
    return nullptr;
}

WindowSound::~WindowSound() {
    // Ended from inside a delivery, the loop cannot stop itself: it delivers nothing more and
    // is stopped from a thread of its own.
    if (loop_ && pa_threaded_mainloop_in_thread(loop_->mainloop)) {
        loop_->silenced = true;
        // The new thread owns the loop, and its cleanup waits for the lock until the running
        // callback is done.
        std::thread([loop = std::move(loop_)]() mutable { loop.reset(); }).detach();
    }
}

}  // namespace duvo
