#include "MicrophoneDriver/MicrophoneRing.h"

#include <cstring>

namespace duvo {

void MicrophoneRing::clear() {
    for (auto& slot : ring) slot.store(0, std::memory_order_relaxed);
}

void MicrophoneRing::write(Half half, std::uint64_t position, const float* interleaved, std::uint32_t frames) {
    auto* target = slots(half);
    for (std::uint32_t k = 0; k < frames; ++k) {
        std::uint64_t frame;
        std::memcpy(&frame, interleaved + 2 * k, sizeof frame);
        target[static_cast<std::uint16_t>(position + k)].store(frame, std::memory_order_relaxed);
    }
}

void MicrophoneRing::read(Half half, std::uint64_t position, float* interleaved, std::uint32_t frames) {
    auto* source = slots(half);
    for (std::uint32_t k = 0; k < frames; ++k) {
        auto& slot = source[static_cast<std::uint16_t>(position + k)];
        const std::uint64_t frame = slot.load(std::memory_order_relaxed);
        slot.store(0, std::memory_order_relaxed);
        std::memcpy(interleaved + 2 * k, &frame, sizeof frame);
    }
}

}  // namespace duvo
