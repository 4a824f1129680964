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
//
// `put` and `take` place frames by what each side actually handed over, not by the graph
// clock: when the graph runs at a rate that is not 48 kHz, the adapters hand a 48 kHz stream
// counts that step unevenly (1114, 1115, … frames a quantum at 44.1 kHz) and unlike each
// other, so a clock-derived position would skip or overwrite frames every quantum. The writer
// appends at its own cursor; the reader follows its own cursor a cycle behind the writer (and
// `slack` more once the counts have differed), and snaps back to that distance only when the
// two drift apart.
class MicrophoneRing {
public:
    static constexpr std::uint32_t halfFrames = 65536;

    enum class Half { lower, upper };

    MicrophoneRing() { clear(); }

    // A little over a resampler's wobble: how far, beyond one cycle, the reader trails once the
    // writer's and the reader's counts have differed.
    static constexpr std::uint32_t slack = 64;

    // Only while no stream runs: a start from idle must not hear what an earlier run left.
    void clear();

    // One half alone, while no stream of that pair runs; the other pair may be running.
    void clear(Half half);

    // The writer's `frames` frames of graph cycle `cycle` (any number naming the cycle, the same
    // for the writer and reader in one cycle), appended after what it wrote before.
    void put(Half half, std::uint64_t cycle, const float* interleaved, std::uint32_t frames);

    // The reader's `frames` frames of graph cycle `cycle`: what follows its last take, as long
    // as that trails what the writer had given before this cycle; else from one cycle (and
    // `slack`, once the counts have differed) behind that. Silence where the writer gave nothing.
    void take(Half half, std::uint64_t cycle, float* interleaved, std::uint32_t frames);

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

    // The audio thread's own bookkeeping for one half.
    struct Cursors {
        std::uint64_t written = 0;             // frames the writer has put since the clear
        std::uint64_t writtenBeforeCycle = 0;  // `written` when its last cycle began
        std::uint64_t writeCycle = 0;
        bool wrote = false;                    // `writeCycle` names a cycle
        std::uint64_t readAt = 0;
        bool reading = false;                  // `readAt` follows the writer
        std::uint64_t cycles = 0;              // writer cycles begun, counted up to a few
        std::uint64_t lastCount = 0;           // frames the writer put in its last whole cycle
        bool uneven = false;                   // counts differed: the reader keeps `slack`
    };

    Cursors& cursors(Half half) { return half == Half::lower ? lowerCursors : upperCursors; }

    std::array<std::atomic<std::uint64_t>, 2 * halfFrames> ring;
    Cursors lowerCursors;
    Cursors upperCursors;
};

}  // namespace duvo
