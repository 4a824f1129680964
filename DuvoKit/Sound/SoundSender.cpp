/*
 * Converts float samples to 16 bits and cuts them into numbered packets. Both `add` overloads feed
 * `append` one sample at a time, left before right, and what does not fill a packet stays in
 * `waiting_` for the next call. A full packet is sent from inside `add`.
 */
#include "DuvoKit/Sound/SoundSender.h"

#include "DuvoKit/Sound/SoundPacket.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace duvo {

namespace {

// Truncated toward zero, so −1 gives −32767 and the two sides stay symmetric.
std::int16_t pcm(float sample) {
    // Not-a-number would slip through the clamp below, and converting it to an integer is
    // undefined.
    if (!std::isfinite(sample)) return 0;
    if (sample >= 1.0f) return 32767;
    return std::int16_t(std::max(sample, -1.0f) * 32767.0f);
}

}  // namespace

void SoundSender::add(std::span<const float> interleaved) {
    const std::size_t whole = interleaved.size() - interleaved.size() % 2;
    for (std::size_t i = 0; i < whole; ++i) append(interleaved[i]);
}

void SoundSender::add(const Format& format, std::span<const std::span<const std::uint8_t>> buffers, std::size_t frames) {
    if (format.rate != SoundPacket::sampleRate || !format.floating || format.bits != 32) return;
    const std::size_t c = format.channels;
    if (c == 0 || buffers.empty()) return;
    // The right side's place: 0 for mono, else 1. It is an offset within an interleaved frame but
    // a buffer index otherwise; with 6 interleaved channels, frame 2 reads elements 12 and 13.
    const std::size_t r = std::min<std::size_t>(c, 2) - 1;
    // Element `index` of buffer `buffer`; one the buffer does not hold reads as silence.
    auto sample = [&buffers](std::size_t buffer, std::size_t index) {
        if (buffer >= buffers.size()) return 0.0f;
        const auto bytes = buffers[buffer];
        if (index >= bytes.size() / sizeof(float)) return 0.0f;
        float value = 0;
        std::memcpy(&value, bytes.data() + index * sizeof(float), sizeof value);
        return value;
    };
    for (std::size_t i = 0; i < frames; ++i) {
        if (format.interleaved) {
            append(sample(0, i * c));
            append(sample(0, i * c + r));
        } else {
            append(sample(0, i));
            append(sample(r, i));
        }
    }
}

void SoundSender::append(float sample) {
    constexpr std::size_t packetSamples = SoundPacket::frames * SoundPacket::channels;
    waiting_.push_back(pcm(sample));
    if (waiting_.size() < packetSamples) return;
    // The numbers advance even when `send` is empty, so the frame index keeps counting captured
    // sound: 0, 240, 480.
    SoundPacket packet{sequence_++, frame_, std::move(waiting_)};
    frame_ += SoundPacket::frames;
    waiting_.clear();
    waiting_.reserve(packetSamples);
    if (send) send(packet.encoded());
}

}  // namespace duvo
