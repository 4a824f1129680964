/*
 * Opens a PipeWire playback stream and fills its buffers from the caller's function. open builds
 * loop, context, core and stream in that order and waits for the stream to be linked; on a failure
 * the half-built object is destroyed, so close copes with pieces that are still null. Two threads
 * matter afterwards: the loop's thread reports states under the loop lock, while process runs on
 * the audio thread, outside that lock, so fence_ keeps its fills apart from close.
 */
#include "DuvoPlatform/Sound/detail/PipeWireOutput.h"

#include <pipewire/pipewire.h>
#include <spa/param/audio/format-utils.h>
#include <spa/pod/builder.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <ctime>

namespace duvo::detail {

namespace {

constexpr std::uint32_t sampleRate = 48'000;
constexpr std::uint32_t frameBytes = 2 * sizeof(float);
// How long connecting and linking may take: a server that is stopped or hung must not hold
// the caller for ever.
constexpr std::int64_t linkLimitNanoseconds = 2'000'000'000;

}  // namespace

// PipeWire keeps pointers to the hook and the events, so they must live as long as the stream
// does. state and error are written on the loop's thread and read in open with the loop locked.
struct PipeWireOutput::Listener {
    spa_hook hook{};
    pw_stream_events events{};
    pw_stream_state state = PW_STREAM_STATE_UNCONNECTED;
    std::string error;
};

PipeWireOutput::PipeWireOutput(std::size_t largestFrames, Fill fill)
    : largestFrames_(largestFrames), fill_(std::move(fill)), listener_(std::make_unique<Listener>()) {}

std::unique_ptr<PipeWireOutput> PipeWireOutput::open(const std::optional<std::string>& target, std::size_t largestFrames,
                                                     Fill fill, std::string& failure) {
    pw_init(nullptr, nullptr);
    std::unique_ptr<PipeWireOutput> output(new PipeWireOutput(largestFrames, std::move(fill)));
    output->loop_ = pw_thread_loop_new("duvo-sound", nullptr);
    if (!output->loop_) {
        failure = "no PipeWire loop";
        return nullptr;
    }
    output->context_ = pw_context_new(pw_thread_loop_get_loop(output->loop_), nullptr, 0);
    if (!output->context_ || pw_thread_loop_start(output->loop_) < 0) {
        failure = "no PipeWire context";
        return nullptr;
    }

    pw_thread_loop_lock(output->loop_);
    // Every early exit from here must unlock first: returning destroys output, and close stops the
    // loop's thread, which could not finish while this thread still held the lock.
    auto unlocked = [&output, &failure](const char* why) {
        pw_thread_loop_unlock(output->loop_);
        failure = why;
        return nullptr;
    };
    output->core_ = pw_context_connect(output->context_, nullptr, 0);
    if (!output->core_) return unlocked("no PipeWire server");

    // 256/48000 asks for cycles of 256 frames, about 5.3 ms.
    pw_properties* properties = pw_properties_new(
        PW_KEY_MEDIA_TYPE, "Audio", PW_KEY_MEDIA_CATEGORY, "Playback", PW_KEY_MEDIA_ROLE, "Communication",
        PW_KEY_APP_NAME, "com.fenwarik.duvo.sound-player", PW_KEY_NODE_LATENCY, "256/48000", nullptr);
    if (target) {
        // Pinned: a stream whose device is gone must play nowhere rather than on the default
        // output, as a viewer's microphone must never come out of this machine's speakers.
        pw_properties_set(properties, PW_KEY_TARGET_OBJECT, target->c_str());
        pw_properties_set(properties, PW_KEY_NODE_DONT_RECONNECT, "true");
    }
    output->stream_ = pw_stream_new(output->core_, "Duvo sound", properties);
    if (!output->stream_) return unlocked("no PipeWire stream");

    Listener& listener = *output->listener_;
    listener.events.version = PW_VERSION_STREAM_EVENTS;
    listener.events.state_changed = [](void* data, pw_stream_state, pw_stream_state state, const char* error) {
        auto* self = static_cast<PipeWireOutput*>(data);
        self->listener_->state = state;
        if (error) self->listener_->error = error;
        pw_thread_loop_signal(self->loop_, false);
    };
    listener.events.process = [](void* data) { static_cast<PipeWireOutput*>(data)->process(); };
    pw_stream_add_listener(output->stream_, &listener.hook, &listener.events, output.get());

    std::uint8_t room[1024];
    spa_pod_builder builder{};
    spa_pod_builder_init(&builder, room, sizeof room);
    spa_audio_info_raw format{};
    format.format = SPA_AUDIO_FORMAT_F32;
    format.rate = sampleRate;
    format.channels = 2;
    format.position[0] = SPA_AUDIO_CHANNEL_FL;
    format.position[1] = SPA_AUDIO_CHANNEL_FR;
    const spa_pod* parameters[] = {spa_format_audio_raw_build(&builder, SPA_PARAM_EnumFormat, &format)};
    // RT_PROCESS is what puts process on the audio thread; MAP_BUFFERS gives it memory it can
    // write to directly.
    const auto flags =
        static_cast<pw_stream_flags>(PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS | PW_STREAM_FLAG_RT_PROCESS);
    if (pw_stream_connect(output->stream_, PW_DIRECTION_OUTPUT, PW_ID_ANY, flags, parameters, 1) < 0) {
        return unlocked("the PipeWire stream did not connect");
    }
    // Linked once it streams: only then does the graph ask it for sound.
    timespec until{};
    // One absolute deadline for the whole wait: state changes on the way wake the loop without
    // granting another two seconds.
    pw_thread_loop_get_time(output->loop_, &until, linkLimitNanoseconds);
    while (listener.state != PW_STREAM_STATE_STREAMING && listener.state != PW_STREAM_STATE_ERROR) {
        if (pw_thread_loop_timed_wait_full(output->loop_, &until) == -ETIMEDOUT) break;
    }
    if (listener.state == PW_STREAM_STATE_ERROR) {
        const std::string error = "PipeWire said " + listener.error;
        pw_thread_loop_unlock(output->loop_);
        failure = error;
        return nullptr;
    }
    if (listener.state != PW_STREAM_STATE_STREAMING) return unlocked("the PipeWire stream was not linked in time");
    pw_thread_loop_unlock(output->loop_);
    return output;
}

PipeWireOutput::~PipeWireOutput() { close(); }

// The fence comes first: it waits for a fill in progress and turns later cycles into silence.
// Stream and core go under the loop lock, the thread is stopped unlocked, and the context is
// destroyed before the loop it runs on.
void PipeWireOutput::close() {
    {
        std::lock_guard guard(fence_);
        open_ = false;
    }
    if (loop_) {
        pw_thread_loop_lock(loop_);
        if (stream_) pw_stream_destroy(stream_);
        stream_ = nullptr;
        if (core_) pw_core_disconnect(core_);
        core_ = nullptr;
        pw_thread_loop_unlock(loop_);
        pw_thread_loop_stop(loop_);
    }
    if (context_) pw_context_destroy(context_);
    context_ = nullptr;
    if (loop_) pw_thread_loop_destroy(loop_);
    loop_ = nullptr;
}

void PipeWireOutput::process() {
    pw_buffer* buffer = pw_stream_dequeue_buffer(stream_);
    if (!buffer) return;
    spa_data& block = buffer->buffer->datas[0];
    std::size_t frames = 0;
    if (block.data) {
        // Room of 32,768 bytes holds 4,096 frames; with 256 requested, 256 are filled and the
        // chunk is 2,048 bytes. A request of 0 names no wish and leaves the other two limits.
        frames = std::min<std::size_t>(block.maxsize / frameBytes, largestFrames_);
        if (buffer->requested) frames = std::min<std::size_t>(frames, buffer->requested);
        pw_time time{};
        double latency = 0;
        if (pw_stream_get_time_n(stream_, &time, sizeof time) == 0 && time.rate.denom != 0) {
            // delay counts in units of rate: 512 at 1/48000 is 10.7 ms, and 256 buffered frames
            // add 5.3 ms, 16 ms in all. Without a rate yet the latency stays 0.
            latency = static_cast<double>(time.delay) * time.rate.num / time.rate.denom +
                      static_cast<double>(time.buffered) / sampleRate;
        }
        std::lock_guard guard(fence_);
        if (open_) {
            fill_(std::span(static_cast<float*>(block.data), 2 * frames), frames, std::max(latency, 0.0));
        } else {
            std::fill_n(static_cast<float*>(block.data), 2 * frames, 0.0f);
        }
    }
    // A buffer without memory is queued back too, with size 0; keeping it would leave the stream
    // one buffer short.
    block.chunk->offset = 0;
    block.chunk->stride = frameBytes;
    block.chunk->size = static_cast<std::uint32_t>(frames * frameBytes);
    pw_stream_queue_buffer(stream_, buffer);
}

}  // namespace duvo::detail
