#pragma once

#include <array>
#include <atomic>
#include <cstdint>

namespace duvo {

// The one ring through which each virtual output hands its sound to its paired input: the
// feed writes the lower half and the microphone reads it, the speaker writes the upper half
// and the tap reads it. Frames are interleaved stereo 32-bit floats, one 8-byte slot each,
// indexed by the graph clock's position. A write replaces, a read clears, so a frame is
// delivered once and a reader whose writer is gone hears silence.
//
// Every operation runs on the audio thread: no allocation, lock, log or system call. Each
// slot is one relaxed atomic 64-bit unit, so a reader sees a whole old frame, a whole new one
// or zero, never half of each.
class MicrophoneRing {
public:
    static constexpr std::uint32_t halfFrames = 65536;

    enum class Half { lower, upper };

    MicrophoneRing() { clear(); }

    // Only while no stream runs: a start from idle must not hear what an earlier run left.
    void clear();

    // `frames` frames of `interleaved` (2 floats each) into the slots from `position` on.
    void write(Half half, std::uint64_t position, const float* interleaved, std::uint32_t frames);

    // `frames` frames from the slots from `position` on into `interleaved`, clearing them.
    void read(Half half, std::uint64_t position, float* interleaved, std::uint32_t frames);

private:
    // The slot wraps as an unsigned 16-bit number: any 64-bit position, also one taken back
    // past 0, lands inside its half.
    std::atomic<std::uint64_t>* slots(Half half) {
        return half == Half::lower ? ring.data() : ring.data() + halfFrames;
    }

    std::array<std::atomic<std::uint64_t>, 2 * halfFrames> ring;
};

}  // namespace duvo
