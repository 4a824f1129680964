/*
 * Carries sound packets from the network to the sound server. push parses a message and puts the
 * packet into the jitter buffer; render, called on the audio thread of whichever stream start
 * opened, pulls 16-bit samples out, turns them into floats and applies the volume. start tries
 * PipeWire first and falls back to libpulse, and both ways end in the same render. The buffer,
 * gain, handler and latency are shared under lock_, which is not recursive and so is released
 * before render is called.
 */
#include "DuvoPlatform/Sound/SoundPlayer.h"

#include "DuvoPlatform/Sound/AudioDevices.h"
#include "DuvoPlatform/Sound/detail/PipeWireOutput.h"
#include "DuvoPlatform/Sound/detail/PulseClient.h"
#include "DuvoPlatform/Sound/detail/PulseLoop.h"
#include "DuvoPlatform/Support/EventLog.h"

#include <QSettings>
#include <QVariant>

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>

namespace duvo {

namespace {

double monotonicSeconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

std::optional<double> settingsQuantile() {
    bool ok = false;
    const double value = QSettings().value(SoundPlayer::quantileKey).toDouble(&ok);
    if (!ok || !std::isfinite(value)) return std::nullopt;
    return value;
}

constexpr std::size_t bytesPerFrame = 2 * sizeof(float);

}  // namespace

struct SoundPlayer::Stream {
    pa_stream* stream = nullptr;
    bool failed = false;
    bool ready = false;
};

double SoundPlayer::preferredQuantile() { return settingsQuantile().value_or(defaultQuantile); }

// preference_ must stay declared before buffer_: members are built in that order, and the buffer's
// quantile may come from calling it. With a fixed quantile the preference is never read, here or
// in push.
SoundPlayer::SoundPlayer(std::optional<double> quantile, double minimum, std::function<double()> clock,
                         std::function<std::optional<double>()> preference)
    : clock_(clock ? std::move(clock) : monotonicSeconds),
      preference_(preference ? std::move(preference) : settingsQuantile),
      buffer_(quantile ? *quantile : preference_().value_or(defaultQuantile), minimum),
      fixedQuantile_(quantile.has_value()) {}

SoundPlayer::~SoundPlayer() { stop(); }

void SoundPlayer::start(const std::optional<std::string>& deviceUID) {
    std::optional<std::uint32_t> device;
    if (deviceUID) {
        device = AudioDevices::device(*deviceUID);
        if (!device) throw Error("No device " + *deviceUID, 1);
    }
    // Straight into PipeWire where it is the sound server (pipewire-pulse answers libpulse):
    // each graph cycle is rendered as it is asked for, with no libpulse buffer of 20 ms in
    // between. Through libpulse otherwise, and when the server does not answer.
    std::string unplayed = "the sound server is not PipeWire";
    std::unique_ptr<detail::PipeWireOutput> output;
    if (detail::PulseClient().serverIsPipeWire()) {
        auto fill = [this](std::span<float> samples, std::size_t frames, double latency) {
            {
                std::lock_guard guard(lock_);
                outputLatency_ = latency;
            }
            render(samples, frames, std::nullopt);
        };
        // The cap of largestRender keeps each cycle within what render accepts. Cycles may already
        // be rendered before open returns, so the fill must not rely on output_.
        output = detail::PipeWireOutput::open(deviceUID, largestRender, std::move(fill), unplayed);
    }
    if (output) {
        output_ = std::move(output);
        if (device) EventLog::write("sound", "playing into device " + std::to_string(*device) + ", and only there");
        return;
    }
    EventLog::write("sound", "playing through libpulse: " + unplayed);
    auto loop = std::make_unique<detail::PulseLoop>("com.fenwarik.duvo.sound-player");
    if (!loop->connected()) throw Error("No output unit", 2);
    loop_ = std::move(loop);
    auto stream = std::make_unique<Stream>();
    int failure = 0;
    {
        detail::PulseLoop::Lock held(*loop_);
        const pa_sample_spec format{PA_SAMPLE_FLOAT32LE, 48'000, 2};
        stream->stream = pa_stream_new(loop_->context(), "Duvo sound", &format, nullptr);
        if (stream->stream) {
            // Set before the callbacks are registered, because they reach the stream through the
            // player: the state callback dereferences stream_ and loop_ unchecked.
            stream_ = stream.get();
            pa_stream_set_state_callback(
                stream_->stream,
                [](pa_stream* s, void* data) {
                    auto* self = static_cast<SoundPlayer*>(data);
                    const auto state = pa_stream_get_state(s);
                    if (state == PA_STREAM_READY) self->stream_->ready = true;
                    if (state == PA_STREAM_FAILED || state == PA_STREAM_TERMINATED) self->stream_->failed = true;
                    self->loop_->signal();
                },
                this);
            pa_stream_set_write_callback(
                stream_->stream,
                [](pa_stream*, std::size_t bytes, void* data) { static_cast<SoundPlayer*>(data)->writable(bytes); }, this);
            // 20 ms ahead of the device in 5 ms requests: the jitter buffer does the waiting.
            pa_buffer_attr attributes;
            // At 8 bytes a frame, tlength is 960 × 8 = 7,680 bytes and minreq 240 × 8 = 1,920.
            // Fields of -1 leave the choice to the server.
            attributes.maxlength = std::uint32_t(-1);
            attributes.tlength = std::uint32_t(960 * bytesPerFrame);
            attributes.prebuf = std::uint32_t(-1);
            attributes.minreq = std::uint32_t(240 * bytesPerFrame);
            attributes.fragsize = std::uint32_t(-1);
            auto flags =
                pa_stream_flags_t(PA_STREAM_ADJUST_LATENCY | PA_STREAM_AUTO_TIMING_UPDATE | PA_STREAM_INTERPOLATE_TIMING);
            if (deviceUID) flags = pa_stream_flags_t(flags | PA_STREAM_DONT_MOVE);
            if (pa_stream_connect_playback(stream_->stream, deviceUID ? deviceUID->c_str() : nullptr, &attributes, flags,
                                           nullptr, nullptr) < 0) {
                failure = pa_context_errno(loop_->context());
            } else {
                if (!loop_->waitUntil([&] { return stream_->ready || stream_->failed; })) {
                    failure = PA_ERR_TIMEOUT;
                } else if (stream_->failed) {
                    failure = pa_context_errno(loop_->context());
                }
                // A stream can end without the context holding an error; failure would then stay 0
                // and the dead stream would pass for a started one.
                if (stream_->failed && failure == 0) failure = PA_ERR_NOENTITY;
            }
            if (failure != 0) {
                detail::PulseLoop::drop(stream_->stream);
                stream_ = nullptr;
            }
        } else {
            failure = -1;
        }
    }
    if (failure != 0) {
        // A failed start leaves nothing running.
        loop_.reset();
        if (failure < 0) throw Error("No output unit", 2);
        throw Error("The sound server said " + std::to_string(failure), failure);
    }
    stream.release();
    if (device) EventLog::write("sound", "playing into device " + std::to_string(*device) + ", and only there");
}

// The inner block ends before loop_ is reset because the held lock belongs to that loop. After a
// PipeWire start or an earlier stop loop_ is empty, and resetting output_ is enough.
void SoundPlayer::stop() {
    output_.reset();
    if (!loop_) return;
    {
        detail::PulseLoop::Lock held(*loop_);
        if (stream_) {
            detail::PulseLoop::drop(stream_->stream);
            delete stream_;
            stream_ = nullptr;
        }
    }
    loop_.reset();
}

// Serves one libpulse request in pieces of at most 4,096 frames: 40,000 bytes are 5,000 frames,
// rendered as 4,096 and then 904 if libpulse hands out that much room. While no latency can be
// had, the previous value stays.
void SoundPlayer::writable(std::size_t bytes) {
    if (!stream_) return;
    pa_usec_t latency = 0;
    int negative = 0;
    if (pa_stream_get_latency(stream_->stream, &latency, &negative) == 0) {
        std::lock_guard guard(lock_);
        outputLatency_ = negative ? 0 : double(latency) / 1e6;
    }
    while (bytes >= bytesPerFrame) {
        void* data = nullptr;
        std::size_t given = bytes;
        if (pa_stream_begin_write(stream_->stream, &data, &given) < 0 || !data) return;
        const std::size_t frames = std::min(given / bytesPerFrame, largestRender);
        if (frames == 0) {
            pa_stream_cancel_write(stream_->stream);
            return;
        }
        render(std::span(static_cast<float*>(data), 2 * frames), frames, std::nullopt);
        pa_stream_write(stream_->stream, data, frames * bytesPerFrame, nullptr, 0, PA_SEEK_RELATIVE);
        // libpulse may give more room than asked for; the min keeps the unsigned count from
        // wrapping below zero.
        bytes -= std::min(bytes, frames * bytesPerFrame);
    }
}

bool SoundPlayer::render(std::span<float> output, std::size_t frames, std::optional<double> playTime) {
    // The output is checked before anything is pulled: a refused request must not use up
    // sound, nor leave whatever the memory held to be played.
    if (frames > largestRender || output.size() < 2 * frames) {
        std::fill(output.begin(), output.end(), 0.0f);
        return false;
    }
    const double now = clock_();
    float gain = 1;
    // Copied under the lock and called after it is released, so a handler can call state or
    // setVolume without a deadlock.
    Handler handler;
    double latency = 0;
    {
        std::lock_guard guard(lock_);
        // Into the player's own room: the render step allocates nothing.
        buffer_.pull(std::span(pulled_.data(), 2 * frames), now);
        gain = gain_;
        handler = handler_;
        latency = outputLatency_;
    }
    for (std::size_t i = 0; i < 2 * frames; ++i) {
        // -32,768 becomes -1.0 and 32,767 just under 1.0. With a sample of 16,384 and a gain of
        // 0.5 the output gets 0.25, while scratch_ keeps 0.5 for the handler.
        const float value = float(pulled_[i]) / 32768.0f;
        scratch_[i] = value;
        output[i] = gain * value;
    }
    if (handler) handler(scratch_.data(), frames, playTime.value_or(now) + latency, gain);
    return true;
}

void SoundPlayer::push(const Bytes& message) { push(message.data(), message.size()); }

void SoundPlayer::push(const std::uint8_t* data, std::size_t size) {
    auto packet = SoundPacket::parse(data, size);
    if (!packet) {
        ++refused_;
        return;
    }
    // The arrival time is taken before the preference is read, so a slow settings read does not
    // make the packet look late.
    const double now = clock_();
    if (!fixedQuantile_) {
        // Read at 10.0, the preference is still good at 11.0 and is read again with the first
        // packet after that.
        bool due = false;
        {
            std::lock_guard guard(lock_);
            due = now - quantileRead_ > quantileLife;
        }
        if (due) {
            // Read outside the lock, or the audio thread would wait in render for the settings. A
            // preference that has gone brings back the default.
            const double value = preference_().value_or(defaultQuantile);
            std::lock_guard guard(lock_);
            quantileRead_ = now;
            buffer_.setQuantile(value);
        }
    }
    std::lock_guard guard(lock_);
    buffer_.push(std::move(*packet), now);
}

float SoundPlayer::volume() const {
    std::lock_guard guard(lock_);
    return gain_;
}

void SoundPlayer::setVolume(float value) {
    std::lock_guard guard(lock_);
    // NaN needs its own case, as clamp would let it through; 1.7 becomes 1 and -0.3 becomes 0.
    gain_ = std::isnan(value) ? 0.0f : std::clamp(value, 0.0f, 1.0f);
}

// A render step that has already copied the old handler may still call it once after this returns.
void SoundPlayer::onPlayed(Handler handler) {
    std::lock_guard guard(lock_);
    handler_ = std::move(handler);
}

double SoundPlayer::quantile() const {
    std::lock_guard guard(lock_);
    return buffer_.quantile();
}

SoundPlayer::State SoundPlayer::state() const {
    std::lock_guard guard(lock_);
    State state;
    state.target = buffer_.target();
    const auto position = buffer_.position();
    // Newest 96,000 and position 91,200 leave 4,800 frames, a depth of 0.1 s. Without a position,
    // or once it has caught up with the newest, depth stays 0.
    if (position && *position < double(buffer_.newest())) state.depth = (double(buffer_.newest()) - *position) / 48'000;
    const auto& stats = buffer_.stats();
    state.late = stats.late;
    state.missing = stats.missing;
    state.faster = stats.faster;
    state.slower = stats.slower;
    state.spread = buffer_.spread();
    return state;
}

}  // namespace duvo
