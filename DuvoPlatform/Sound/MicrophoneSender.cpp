/*
 * Turns a recorded input or a generated tone into stereo blocks and hands them to the packet
 * maker. start() looks the input up and opens a recording stream on it; from then on libpulse's
 * thread calls readable(), which passes each fragment to sendBlock(). startTone() instead runs
 * toneStep() on a thread, and that feeds the same sendBlock(). The loop's lock guards the stream
 * and recording_, and toneLock_ guards tone_ and toneStop_; the channel choice and packets_ have
 * no lock here, so they count on one source feeding them at a time. stop() ends either source.
 */
#include "DuvoPlatform/Sound/MicrophoneSender.h"

#include "DuvoPlatform/Sound/detail/PulseLoop.h"
#include "DuvoPlatform/Support/EventLog.h"

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <numbers>
#include <vector>

namespace duvo {

namespace {

void log(const std::string& message) { EventLog::write("microphone", message); }

const char* sourceName(MicrophoneChannels::Source source) {
    switch (source) {
    case MicrophoneChannels::Source::both: return "both";
    case MicrophoneChannels::Source::left: return "left";
    case MicrophoneChannels::Source::right: return "right";
    }
    return "both";
}

// What the lookup callback finds, filled in on the loop's thread while start() waits. An empty
// index after the wait means that no such source was found.
struct SourceInfo {
    detail::PulseLoop* loop = nullptr;
    bool done = false;
    std::optional<std::uint32_t> index;
    std::uint32_t rate = 0;
    std::size_t channels = 0;
};

}  // namespace

// The state callback sets the flags and start() waits for one of them. Once start() succeeds, the
// raw pointer recording_ owns this object until stop() deletes it.
struct MicrophoneSender::Recording {
    pa_stream* stream = nullptr;
    bool ready = false;
    bool failed = false;
};

MicrophoneSender::Clocks MicrophoneSender::Clocks::system() {
    return {
        [] { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); },
        [] { return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count(); },
    };
}

MicrophoneSender::MicrophoneSender(bool keepChannels, std::function<void(const Bytes&)> send, Clocks clocks)
    : keepChannels_(keepChannels), clocks_(std::move(clocks)) {
    packets_.send = std::move(send);
}

// The tone thread must be joined before the members go: destroying a joinable std::thread ends the
// program.
MicrophoneSender::~MicrophoneSender() { stop(); }

void MicrophoneSender::start(const std::string& deviceUID) {
    auto loop = std::make_unique<detail::PulseLoop>("com.fenwarik.duvo.mic-input");
    if (!loop->connected()) throw Error(notConnected);
    SourceInfo info;
    info.loop = loop.get();
    {
        detail::PulseLoop::Lock held(*loop);
        pa_operation* operation = pa_context_get_source_info_by_name(
            loop->context(), deviceUID.c_str(),
            [](pa_context*, const pa_source_info* source, int last, void* data) {
                auto& found = *static_cast<SourceInfo*>(data);
                // libpulse calls once per match and then once more with `last` set and no source;
                // the first match is kept.
                if (source && !last && !found.index) {
                    found.index = source->index;
                    found.rate = source->sample_spec.rate;
                    found.channels = source->sample_spec.channels;
                }
                if (last) {
                    found.done = true;
                    found.loop->signal();
                }
            },
            &info);
        if (operation) {
            // `info` lives on this stack frame, so a lookup that is given up must be cancelled, or
            // its callback could write there later.
            if (!loop->waitUntil(
                    [&] { return info.done || pa_operation_get_state(operation) != PA_OPERATION_RUNNING; })) {
                pa_operation_cancel(operation);
            }
            pa_operation_unref(operation);
        }
    }
    if (!info.index) throw Error(notConnected);
    if (info.rate == 0 || info.channels == 0) throw Error(noFormat);

    // The stream callbacks reach the loop through loop_, so it is set before the stream exists.
    loop_ = std::move(loop);
    recordedChannels_ = std::min<std::size_t>(info.channels, 2);
    auto recording = std::make_unique<Recording>();
    int failure = 0;
    {
        detail::PulseLoop::Lock held(*loop_);
        // The server converts the rate; the channels come as the device has them, by number,
        // so that the channel choice sees which one is silent.
        const pa_sample_spec format{PA_SAMPLE_FLOAT32LE, 48'000, std::uint8_t(recordedChannels_)};
        pa_channel_map map;
        pa_channel_map_init_extend(&map, unsigned(recordedChannels_), PA_CHANNEL_MAP_AUX);
        recording->stream = pa_stream_new(loop_->context(), "Duvo microphone", &format, &map);
        if (!recording->stream) {
            // Negative means there is no server code to log; the error is still thrown below.
            failure = -1;
        } else {
            recording_ = recording.get();
            pa_stream_set_state_callback(
                recording_->stream,
                [](pa_stream* s, void* data) {
                    auto* self = static_cast<MicrophoneSender*>(data);
                    const auto state = pa_stream_get_state(s);
                    if (state == PA_STREAM_READY) self->recording_->ready = true;
                    if (state == PA_STREAM_FAILED || state == PA_STREAM_TERMINATED) self->recording_->failed = true;
                    self->loop_->signal();
                },
                this);
            pa_stream_set_read_callback(
                recording_->stream, [](pa_stream*, std::size_t, void* data) { static_cast<MicrophoneSender*>(data)->readable(); },
                this);
            pa_buffer_attr attributes;
            attributes.maxlength = std::uint32_t(-1);
            attributes.tlength = std::uint32_t(-1);
            attributes.prebuf = std::uint32_t(-1);
            attributes.minreq = std::uint32_t(-1);
            // 240 frames a fragment, 5 ms at 48 kHz: 240 × 4 × 2 = 1,920 bytes for stereo, 960 for
            // mono.
            attributes.fragsize = std::uint32_t(240 * sizeof(float) * recordedChannels_);
            const auto flags = pa_stream_flags_t(PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE | PA_STREAM_NO_REMAP_CHANNELS);
            if (pa_stream_connect_record(recording_->stream, deviceUID.c_str(), &attributes, flags) < 0) {
                failure = pa_context_errno(loop_->context());
            } else {
                if (!loop_->waitUntil([&] { return recording_->ready || recording_->failed; })) {
                    failure = PA_ERR_TIMEOUT;
                } else if (recording_->failed) {
                    // The context may report 0 although the stream failed; at least 1 keeps that
                    // from passing as success.
                    failure = std::max(1, pa_context_errno(loop_->context()));
                }
            }
            // The stream goes before the Recording its callbacks use, which the local unique_ptr
            // still frees on the throw.
            if (failure != 0) {
                detail::PulseLoop::drop(recording_->stream);
                recording_ = nullptr;
            }
        }
    }
    if (failure != 0) {
        // Only here, after the block above has released its lock on this same loop.
        loop_.reset();
        if (failure > 0) log("the sound server said " + std::to_string(failure));
        throw Error(cannotOpen);
    }
    recording.release();
    char rate[64];
    std::snprintf(rate, sizeof rate, "%.1f", double(info.rate));
    log("input " + std::to_string(*info.index) + ": " + rate + " Hz \u00d7 " + std::to_string(info.channels) +
        ", taking " + std::to_string(recordedChannels_));
}

void MicrophoneSender::readable() {
    if (!recording_) return;
    const void* data = nullptr;
    std::size_t bytes = 0;
    // Takes every fragment waiting, since one callback may stand for several. On an error the size
    // is size_t(-1), which enters the loop, and the failing peek then ends it.
    while (pa_stream_readable_size(recording_->stream) > 0) {
        if (pa_stream_peek(recording_->stream, &data, &bytes) < 0) return;
        // Zero bytes means an empty buffer, which must not be dropped; null data with a size is a
        // hole and must be.
        if (bytes == 0) return;
        const std::size_t count = bytes / sizeof(float);
        if (data) {
            sendBlock(std::span(static_cast<const float*>(data), count), recordedChannels_);
        } else {
            // A hole in the recording is silence.
            const std::vector<float> silence(count, 0.0f);
            sendBlock(silence, recordedChannels_);
        }
        pa_stream_drop(recording_->stream);
    }
}

// Picks one recorded channel for each output side, then interleaves them. Mono keeps both picks at
// 0, so the one channel goes to both sides; channels past the second are skipped.
void MicrophoneSender::sendBlock(std::span<const float> samples, std::size_t channels) {
    if (channels == 0) return;
    const std::size_t frames = samples.size() / channels;
    std::size_t left = 0;
    std::size_t right = 0;
    if (channels >= 2) {
        right = 1;
        if (!keepChannels_ && frames > 0) {
            double sum0 = 0;
            double sum1 = 0;
            for (std::size_t i = 0; i < frames; ++i) {
                sum0 += double(samples[i * channels]) * samples[i * channels];
                sum1 += double(samples[i * channels + 1]) * samples[i * channels + 1];
            }
            const auto before = active_.source();
            // Gives the choice each channel's mean square and the block's length in seconds, 240 /
            // 48,000 = 0.005. If it answers left, a frame of (0.3, 0) goes out as (0.3, 0.3).
            const auto source = active_.update(sum0 / double(frames), sum1 / double(frames), double(frames) / sampleRate);
            if (source == MicrophoneChannels::Source::left) right = 0;
            if (source == MicrophoneChannels::Source::right) left = 1;
            if (source != before) log(std::string("channels: ") + sourceName(source));
        }
    }
    std::vector<float> interleaved(2 * frames);
    for (std::size_t i = 0; i < frames; ++i) {
        interleaved[2 * i] = samples[i * channels + left];
        interleaved[2 * i + 1] = samples[i * channels + right];
    }
    packets_.add(interleaved);
}

void MicrophoneSender::startTone(bool steady) { startTone(steady, true); }

void MicrophoneSender::startTone(bool steady, bool threaded) {
    {
        std::lock_guard guard(toneLock_);
        tone_ = Tone{steady, clocks_.monotonic(), clocks_.wall(), 0, 0};
        toneStop_ = false;
    }
    // An existing thread is kept, as assigning over a joinable std::thread ends the program.
    if (!threaded || toneThread_.joinable()) return;
    toneThread_ = std::thread([this] {
        std::unique_lock guard(toneLock_);
        while (!toneStop_) {
            // toneStep() takes toneLock_ itself, and the mutex is not recursive.
            guard.unlock();
            toneStep();
            guard.lock();
            toneWake_.wait_for(guard, std::chrono::duration<double>(toneInterval), [this] { return toneStop_; });
        }
    });
}

// Paced by the monotonic clock: a step of the wall clock (a time server's correction) makes
// neither a burst of blocks nor a gap; a late wake-up catches up, and no block is skipped.
void MicrophoneSender::toneStep() {
    // Works on a copy, so that the lock is not held while `send` and onBeep run.
    std::optional<Tone> tone;
    {
        std::lock_guard guard(toneLock_);
        tone = tone_;
    }
    if (!tone) return;
    const double elapsed = clocks_.monotonic() - tone->start;
    // Frames due since the start. After 0.0126 s that is 604, so two blocks of 240 are made and
    // the other 124 frames wait for a later step. The max keeps a negative time out of the
    // unsigned conversion.
    const auto due = std::uint64_t(std::max(0.0, std::floor(elapsed * sampleRate)));
    std::vector<float> block(2 * toneBlock);
    const auto second = std::uint64_t(sampleRate);
    while (tone->generated + toneBlock <= due) {
        for (std::size_t i = 0; i < toneBlock; ++i) {
            const std::uint64_t k = tone->generated + i;
            // Wrapping k each second keeps the sine's argument small and leaves no seam, since a
            // second holds 1,000 whole cycles. A beep of 1,920 frames is 40 whole cycles, so it
            // ends at a zero crossing.
            double value = std::sin(2 * std::numbers::pi * toneFrequency * double(k % second) / sampleRate) * 0.5;
            if (!tone->steady && k % second >= beepFrames) value = 0;
            block[2 * i] = float(value);
            block[2 * i + 1] = float(value);
        }
        const std::uint64_t s = tone->generated / second;
        // True for the first block of a second; 200 blocks fill one exactly. At frame 48,000 s is
        // 1 and onBeep gets wallStart + 1, before the block is sent. A steady tone reports its
        // seconds too.
        if (s >= tone->nextBeep && tone->generated - second * s < toneBlock) {
            if (onBeep) onBeep(tone->wallStart + double(s));
            tone->nextBeep = s + 1;
        }
        sendBlock(block, 2);
        tone->generated += toneBlock;
    }
    std::lock_guard guard(toneLock_);
    // stop() may have cleared the tone during the step; then there is nothing to update.
    if (tone_) {
        tone_->generated = tone->generated;
        tone_->nextBeep = tone->nextBeep;
    }
}

// Sets the flag under the lock but joins without it, because the tone thread needs the lock to see
// the flag and leave.
void MicrophoneSender::stop() {
    {
        std::lock_guard guard(toneLock_);
        toneStop_ = true;
        tone_.reset();
    }
    toneWake_.notify_all();
    // A thread cannot join itself, so a call from the tone thread skips this.
    if (toneThread_.joinable() && toneThread_.get_id() != std::this_thread::get_id()) toneThread_.join();
    if (loop_) {
        {
            // Holding the loop's lock keeps the callbacks out while the stream and recording_ go.
            // It is released before the loop itself is destroyed.
            detail::PulseLoop::Lock held(*loop_);
            if (recording_) {
                detail::PulseLoop::drop(recording_->stream);
                delete recording_;
                recording_ = nullptr;
            }
        }
        loop_.reset();
    }
}

}  // namespace duvo
