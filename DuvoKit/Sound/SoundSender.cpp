#include "DuvoKit/Sound/SoundSender.h"

#include "DuvoKit/Sound/SoundPacket.h"

#include <algorithm>
#include <cmath>

namespace duvo {

namespace {

// Truncated toward zero, so −1 gives −32767 and the two sides stay symmetric.
std::int16_t pcm(float sample) {
    if (!std::isfinite(sample)) return 0;
    if (sample >= 1.0f) return 32767;
    return std::int16_t(std::max(sample, -1.0f) * 32767.0f);
}

}  // namespace

void SoundSender::add(std::span<const float> interleaved) {
    const std::size_t whole = interleaved.size() - interleaved.size() % 2;
    constexpr std::size_t packetSamples = SoundPacket::frames * SoundPacket::channels;
    for (std::size_t i = 0; i < whole; ++i) {
        waiting_.push_back(pcm(interleaved[i]));
        if (waiting_.size() < packetSamples) continue;
        SoundPacket packet{sequence_++, frame_, std::move(waiting_)};
        frame_ += SoundPacket::frames;
        waiting_.clear();
        waiting_.reserve(packetSamples);
        if (send) send(packet.encoded());
    }
}

}  // namespace duvo
