#pragma once

#include "DuvoKit/Core/Bytes.h"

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
    // Called with each full packet, encoded, on the thread that called add.
    std::function<void(const Bytes& packet)> send;

    // One block of interleaved stereo samples; an odd last sample is ignored.
    void add(std::span<const float> interleaved);

private:
    std::vector<std::int16_t> waiting_;
    std::uint32_t sequence_ = 0;
    std::uint64_t frame_ = 0;
};

}  // namespace duvo
