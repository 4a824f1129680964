#include "MicrophoneDriver/MicrophoneRing.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <memory>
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

}  // namespace
}  // namespace duvo
