/*
 * Converts a sound packet to its wire bytes and back, shifting values byte by byte so the host's
 * byte order plays no part. The parser is stricter than the encoder, which also writes empty
 * packets and ones above 960 frames.
 */
#include "DuvoKit/Sound/SoundPacket.h"

#include <stdexcept>

namespace duvo {

namespace {

void putLittle(Bytes& out, std::uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

std::uint64_t little(const std::uint8_t* data, int bytes) {
    std::uint64_t value = 0;
    for (int i = bytes - 1; i >= 0; --i) value = (value << 8) | data[i];
    return value;
}

}  // namespace

Bytes SoundPacket::encoded() const {
    // Checked before the count is written, since only its low 16 bits are stored: 65,536 frames
    // would be announced as 0.
    if (frameCount() > 0xFFFF) throw std::length_error("A sound packet holds at most 65,535 frames.");
    Bytes out;
    out.reserve(headerBytes + 2 * samples.size());
    out.push_back(0x53);
    out.push_back(0x54);
    putLittle(out, frameCount(), 2);
    putLittle(out, sequence, 4);
    putLittle(out, frame, 8);
    for (auto sample : samples) putLittle(out, static_cast<std::uint16_t>(sample), 2);
    return out;
}

std::optional<SoundPacket> SoundPacket::parse(const std::uint8_t* data, std::size_t size) {
    if (size < headerBytes || data[0] != 0x53 || data[1] != 0x54) return std::nullopt;
    const auto count = static_cast<std::size_t>(little(data + 2, 2));
    // The count is bounded before the samples are allocated, and the size must match it exactly:
    // 240 frames need 16 + 960 = 976 bytes.
    if (count == 0 || count > maximumFrames || size != headerBytes + 4 * count) return std::nullopt;
    SoundPacket packet;
    packet.sequence = static_cast<std::uint32_t>(little(data + 4, 4));
    packet.frame = little(data + 8, 8);
    packet.samples.resize(2 * count);
    for (std::size_t i = 0; i < 2 * count; ++i) {
        packet.samples[i] = static_cast<std::int16_t>(static_cast<std::uint16_t>(little(data + headerBytes + 2 * i, 2)));
    }
    return packet;
}

}  // namespace duvo
