#include "MicrophoneDriver/MicrophoneRing.h"

#include <cstring>

namespace duvo {

void MicrophoneRing::clear() {
    clear(Half::lower);
    clear(Half::upper);
}

void MicrophoneRing::clear(Half half) {
    auto* first = slots(half);
    for (std::uint32_t k = 0; k < halfFrames; ++k) first[k].store(0, std::memory_order_relaxed);
    cursors(half) = Cursors{};
}

void MicrophoneRing::put(Half half, std::uint64_t cycle, const float* interleaved, std::uint32_t frames) {
    Cursors& at = cursors(half);
    if (!at.wrote || at.writeCycle != cycle) {
        at.writtenBeforeCycle = at.written;
        at.writeCycle = cycle;
        at.wrote = true;
    }
    write(half, at.written, interleaved, frames);
    at.written += frames;
}

void MicrophoneRing::take(Half half, std::uint64_t cycle, float* interleaved, std::uint32_t frames) {
    Cursors& at = cursors(half);
    // What the writer had given before this cycle, whichever of the two the graph runs first.
    const std::uint64_t given = at.wrote && at.writeCycle == cycle ? at.writtenBeforeCycle : at.written;
    const std::uint64_t wanted = given - frames - slack;
    // Ahead of the writer (it stalled, stopped or never ran) or fallen far behind (it came
    // back): snap to the distance. Within it, the cursor runs on, so uneven counts stay whole.
    const auto drift = static_cast<std::int64_t>(at.readAt - wanted);
    if (!at.reading || drift > static_cast<std::int64_t>(slack) || drift < -static_cast<std::int64_t>(4 * slack)) {
        at.readAt = wanted;
        at.reading = true;
    }
    read(half, at.readAt, interleaved, frames);
    at.readAt += frames;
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
