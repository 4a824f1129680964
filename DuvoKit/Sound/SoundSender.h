#pragma once

#include "DuvoKit/Core/Bytes.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

namespace duvo {

// Turns captured window sound (32-bit float, 48 kHz, left and right interleaved, in blocks of
// any length) into sound packets of SoundPacket::frames frames each, in order, numbered from
// the sender's start. Samples beyond −1 ... 1 are clipped. Frames that do not yet fill a
// packet wait for the next block. One thread at a time.
class SoundSender {
public:
    // How a captured block lays out its samples, as the capturing side describes it.
    struct Format {
        double rate = 48'000;
        bool floating = true;
        std::uint32_t bits = 32;
        std::uint32_t channels = 2;
        bool interleaved = true;
    };


    // Called with each full packet, encoded, on the thread that called add.
    std::function<void(const Bytes& packet)> send;

    // One block of interleaved stereo samples; an odd last sample is ignored.
    void add(std::span<const float> interleaved);

    // One described block of `frames` frames: a single buffer when interleaved, else one
    // buffer per channel. Only 32-bit float at exactly 48 kHz is taken; any other block is
    // dropped whole, since guessing its samples would send noise. Mono goes to both sides;
    // channels beyond the second are left out; what a buffer lacks reads as silence.
    void add(const Format& format, std::span<const std::span<const std::uint8_t>> buffers, std::size_t frames);

private:
    void append(float sample);

    std::vector<std::int16_t> waiting_;
    std::uint32_t sequence_ = 0;
    std::uint64_t frame_ = 0;
};

}  // namespace duvo
