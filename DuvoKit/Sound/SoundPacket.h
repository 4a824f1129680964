#pragma once

#include "DuvoKit/Core/Bytes.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace duvo {

// 5 ms of 16-bit stereo PCM at 48 kHz, as it travels on the sound data channel.
//
// Layout, little-endian, no padding: "S" "T"; frame count (u16); sequence (u32); frame (u64);
// then frame count × (left i16, right i16).
struct SoundPacket {
    static constexpr double sampleRate = 48'000;
    static constexpr int channels = 2;
    // The frames of one packet as senders build it.
    static constexpr std::size_t frames = 240;
    // The most frames a receiver takes in one packet.
    static constexpr std::size_t maximumFrames = 960;
    static constexpr std::size_t headerBytes = 16;

    std::uint32_t sequence = 0;  // +1 per packet; carried, not used by the receiver
    std::uint64_t frame = 0;     // the first frame's index since the sender started
    std::vector<std::int16_t> samples;  // interleaved left, right

    std::size_t frameCount() const { return samples.size() / 2; }

    // Throws std::length_error for more frames than the 16-bit count can tell.
    Bytes encoded() const;
    // None when the bytes are not exactly one packet of 1 to 960 frames.
    static std::optional<SoundPacket> parse(const std::uint8_t* data, std::size_t size);
    static std::optional<SoundPacket> parse(const Bytes& bytes) { return parse(bytes.data(), bytes.size()); }

    friend bool operator==(const SoundPacket&, const SoundPacket&) = default;
};

}  // namespace duvo
