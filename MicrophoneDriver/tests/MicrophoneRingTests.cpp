#include "MicrophoneDriver/MicrophoneRing.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <memory>
#include <random>
#include <vector>

namespace duvo {
namespace {

using Half = MicrophoneRing::Half;

std::vector<float> frames(std::uint32_t count, float first) {
    std::vector<float> samples;
    for (std::uint32_t k = 0; k < count; ++k) {
        samples.push_back(first + static_cast<float>(k));
        samples.push_back(-(first + static_cast<float>(k)));
    }
    return samples;
}

std::vector<float> read(MicrophoneRing& ring, Half half, std::uint64_t position, std::uint32_t count) {
    std::vector<float> samples(2 * count, 99.0f);
    ring.read(half, position, samples.data(), count);
    return samples;
}

class MicrophoneRingTest : public ::testing::Test {
protected:
    std::unique_ptr<MicrophoneRing> ring = std::make_unique<MicrophoneRing>();
};

TEST_F(MicrophoneRingTest, AReaderWithoutWriterHearsSilenceAfterAStartFromIdle) {
    ring->write(Half::lower, 100, frames(8, 1).data(), 8);
    ring->clear();
    EXPECT_EQ(read(*ring, Half::lower, 100, 8), std::vector<float>(16, 0.0f));
    EXPECT_EQ(read(*ring, Half::upper, 0, 8), std::vector<float>(16, 0.0f));
}

TEST_F(MicrophoneRingTest, AFrameIsDeliveredOnce) {
    ring->write(Half::lower, 10, frames(4, 1).data(), 4);
    EXPECT_EQ(read(*ring, Half::lower, 10, 4), frames(4, 1));
    EXPECT_EQ(read(*ring, Half::lower, 10, 4), std::vector<float>(8, 0.0f));
}

TEST_F(MicrophoneRingTest, AWriteReplacesWhatWasThere) {
    ring->write(Half::upper, 10, frames(4, 1).data(), 4);
    ring->write(Half::upper, 12, frames(4, 50).data(), 4);
    std::vector<float> expected = frames(2, 1);
    const std::vector<float> second = frames(4, 50);
    expected.insert(expected.end(), second.begin(), second.end());
    EXPECT_EQ(read(*ring, Half::upper, 10, 6), expected);
}

TEST_F(MicrophoneRingTest, TheHalvesNeverCross) {
    ring->write(Half::lower, 0, frames(4, 1).data(), 4);
    EXPECT_EQ(read(*ring, Half::upper, 0, 4), std::vector<float>(8, 0.0f));
    ring->write(Half::upper, 0, frames(4, 7).data(), 4);
    EXPECT_EQ(read(*ring, Half::lower, 0, 4), frames(4, 1));
    EXPECT_EQ(read(*ring, Half::upper, 0, 4), frames(4, 7));
}

// Writes straddling the end of the slot range, at positions that wrap through 65,535 and
// through the ends of the 64-bit clock (a reader one cycle behind position 0 starts "below"
// it), land in their own half and read back whole, leaving the other half silent.
TEST_F(MicrophoneRingTest, PositionsWrapInsideTheirHalf) {
    const std::uint64_t positions[] = {65533, 65535, 2 * 65536 - 2, 0, std::numeric_limits<std::uint64_t>::max() - 1,
                                       std::numeric_limits<std::uint64_t>::max(), std::uint64_t{0} - 1024};
    for (const std::uint64_t position : positions) {
        for (const Half half : {Half::lower, Half::upper}) {
            SCOPED_TRACE(testing::Message() << position << (half == Half::lower ? " lower" : " upper"));
            const Half other = half == Half::lower ? Half::upper : Half::lower;
            ring->write(half, position, frames(6, 3).data(), 6);
            EXPECT_EQ(read(*ring, other, position, 6), std::vector<float>(12, 0.0f));
            EXPECT_EQ(read(*ring, half, position, 6), frames(6, 3));
            EXPECT_EQ(read(*ring, half, position + 65536, 6), std::vector<float>(12, 0.0f));
        }
    }
    // Slot 65,535 is followed by slot 0 of the same half.
    ring->write(Half::lower, 65535, frames(2, 1).data(), 2);
    EXPECT_EQ(read(*ring, Half::lower, 0, 1), (std::vector<float>{2, -2}));
    EXPECT_EQ(read(*ring, Half::lower, 65535, 1), (std::vector<float>{1, -1}));
}

// What a 48 kHz stream is handed each quantum of 1024 frames when the graph runs at `graphRate`:
// the adapter's counts step unevenly, and a writer's and a reader's steps need not agree.
std::vector<std::uint32_t> counts(std::uint32_t graphRate, std::uint32_t cycles, std::uint64_t phase) {
    std::vector<std::uint32_t> result;
    for (std::uint64_t cycle = 0; cycle < cycles; ++cycle) {
        const std::uint64_t before = (cycle * 1024 + phase) * 48000 / graphRate;
        const std::uint64_t after = ((cycle + 1) * 1024 + phase) * 48000 / graphRate;
        result.push_back(static_cast<std::uint32_t>(after - before));
    }
    return result;
}

// A writer appends a counting signal and a reader takes it back, the two run in either order
// each cycle, with the uneven counts of graph rates that are and are not multiples of 48 kHz:
// once the reader has caught the signal, every frame comes once and in order.
TEST_F(MicrophoneRingTest, TakenFramesFollowWhatWasPutAtAnyGraphRate) {
    struct Case {
        std::uint32_t graphRate;
        std::uint64_t readerPhase;
    };
    for (const Case& test : {Case{48000, 0}, Case{44100, 0}, Case{44100, 517}, Case{96000, 0}, Case{32000, 300}}) {
        SCOPED_TRACE(testing::Message() << test.graphRate << " Hz, reader phase " << test.readerPhase);
        ring->clear();
        const std::vector<std::uint32_t> written = counts(test.graphRate, 400, 0);
        const std::vector<std::uint32_t> taken = counts(test.graphRate, 400, test.readerPhase);
        std::mt19937 order(test.graphRate);
        float next = 1;
        std::vector<float> heard;
        for (std::size_t cycle = 0; cycle < written.size(); ++cycle) {
            const std::uint64_t clock = 7'000'000 + cycle * 1024;
            auto put = [&] {
                const std::vector<float> samples = frames(written[cycle], next);
                next += static_cast<float>(written[cycle]);
                ring->put(Half::lower, clock, samples.data(), written[cycle]);
            };
            auto take = [&] {
                std::vector<float> block(2 * taken[cycle]);
                ring->take(Half::lower, clock, block.data(), taken[cycle]);
                heard.insert(heard.end(), block.begin(), block.end());
            };
            if (order() % 2) {
                put();
                take();
            } else {
                take();
                put();
            }
        }
        std::size_t first = 0;
        while (first < heard.size() && heard[first] == 0) first += 2;
        ASSERT_LT(first, heard.size() / 4) << "the reader never caught the writer";
        std::size_t breaks = 0;
        for (std::size_t k = first + 2; k < heard.size(); k += 2) {
            if (heard[k] != heard[k - 2] + 1 || heard[k + 1] != -heard[k]) ++breaks;
        }
        EXPECT_EQ(breaks, 0u);
    }
}

// What the reader hears is current: with the same count on both sides each cycle it trails the
// writer by that one cycle, whichever of the two runs first; once a cycle's counts differed,
// by a cycle and the slack at most.
TEST_F(MicrophoneRingTest, TheReaderTrailsByOneCycleOrTheSlackMoreOnceCountsDiffer) {
    struct Case {
        bool writerFirst;
        bool oneShortCycle;
        float firstHeard;  // in the last cycle, whose writer's frames start at 49 × 1024 + 1
    };
    const Case cases[] = {
        {true, false, 48 * 1024 + 1},
        {false, false, 48 * 1024 + 1},
        {true, true, 48 * 1024 + 1 - MicrophoneRing::slack},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(testing::Message() << "writer first " << test.writerFirst << ", one short cycle " << test.oneShortCycle);
        ring->clear();
        float next = 1;
        std::vector<float> block(2 * 1024);
        for (std::uint64_t cycle = 0; cycle < 50; ++cycle) {
            const std::uint32_t count = test.oneShortCycle && cycle == 10 ? 1023 : 1024;
            const std::vector<float> samples = frames(count, next);
            next += static_cast<float>(count);
            if (test.writerFirst) ring->put(Half::upper, cycle, samples.data(), count);
            ring->take(Half::upper, cycle, block.data(), 1024);
            if (!test.writerFirst) ring->put(Half::upper, cycle, samples.data(), count);
        }
        EXPECT_EQ(block[0], test.firstHeard - (test.oneShortCycle ? 1.0f : 0.0f));
    }
}

// A writer that stops leaves the reader silent, and when it comes back the reader hears it
// again from its newest frames, not from where it stopped.
TEST_F(MicrophoneRingTest, AReaderHearsSilenceWhileItsWriterIsAwayAndNewSoundAfter) {
    std::uint64_t cycle = 0;
    std::vector<float> block(2 * 512);
    for (; cycle < 10; ++cycle) {
        const std::vector<float> samples = frames(512, static_cast<float>(cycle * 512 + 1));
        ring->put(Half::lower, cycle, samples.data(), 512);
        ring->take(Half::lower, cycle, block.data(), 512);
    }
    for (int quiet = 0; quiet < 3; ++quiet, ++cycle) ring->take(Half::lower, cycle, block.data(), 512);
    ring->take(Half::lower, cycle++, block.data(), 512);
    EXPECT_EQ(block, std::vector<float>(2 * 512, 0.0f));
    for (int again = 0; again < 3; ++again, ++cycle) {
        const std::vector<float> samples = frames(512, 100000.0f + static_cast<float>(again * 512));
        ring->put(Half::lower, cycle, samples.data(), 512);
        ring->take(Half::lower, cycle, block.data(), 512);
    }
    EXPECT_GE(block[0], 100000.0f);
}

// Clearing one pair's half leaves the other pair's sound in place.
TEST_F(MicrophoneRingTest, ClearingAHalfLeavesTheOther) {
    ring->write(Half::lower, 5, frames(4, 1).data(), 4);
    ring->write(Half::upper, 5, frames(4, 9).data(), 4);
    ring->clear(Half::lower);
    EXPECT_EQ(read(*ring, Half::lower, 5, 4), std::vector<float>(8, 0.0f));
    EXPECT_EQ(read(*ring, Half::upper, 5, 4), frames(4, 9));
}

}  // namespace
}  // namespace duvo
