#include "MicrophoneDriver/MicrophoneRing.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

namespace duvo {

namespace {

// Writer cycles seen before a reader begins to follow: two whole counts to compare, and the
// one under way.
constexpr std::uint64_t learnCycles = 3;

}  // namespace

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
        if (at.wrote) {
            const std::uint64_t count = at.written - at.writtenBeforeCycle;
            if (at.cycles > 1 && count != at.lastCount) at.uneven = true;
            at.lastCount = count;
        }
        at.writtenBeforeCycle = at.written;
        at.writeCycle = cycle;
        at.wrote = true;
        at.cycles = std::min<std::uint64_t>(at.cycles + 1, learnCycles);
    }
    write(half, at.written, interleaved, frames);
    at.written += frames;
}

void MicrophoneRing::take(Half half, std::uint64_t cycle, float* interleaved, std::uint32_t frames) {
    Cursors& at = cursors(half);
    // What the writer had given before this cycle, whichever of the two the graph runs first.
    const std::uint64_t given = at.wrote && at.writeCycle == cycle ? at.writtenBeforeCycle : at.written;
    // While both sides count the same frames each cycle (the graph runs at a multiple or a
    // fraction of 48 kHz) the reader trails by exactly one cycle; the slack is kept for graphs
    // whose counts wobble. The counts are learnt before the reader begins to follow, so that it
    // does not have to step back by the slack, and break the sound, once it is heard.
    if (at.wrote && at.written - at.writtenBeforeCycle != frames) at.uneven = true;
    if (!at.reading && at.cycles < learnCycles) {
        std::fill(interleaved, interleaved + 2 * std::size_t{frames}, 0.0f);
        return;
    }
    const std::uint64_t trail = at.uneven ? slack : 0;
    const std::uint64_t wanted = given - frames - trail;
    // Ahead of the writer (it stalled, stopped or never ran) or fallen far behind (it came
    // back): snap to the distance. Within it, the cursor runs on, so uneven counts stay whole.
    const auto drift = static_cast<std::int64_t>(at.readAt - wanted);
    if (!at.reading || drift > static_cast<std::int64_t>(trail) || drift < -static_cast<std::int64_t>(4 * slack)) {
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
