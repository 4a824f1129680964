#include "DuvoKit/Sound/SoundPacket.h"

#include <gtest/gtest.h>

#include <string>

namespace duvo {
namespace {

SoundPacket sample240() {
    SoundPacket packet;
    packet.sequence = 0x01020304;
    packet.frame = 0x1122334455667788;
    for (int i = 0; i < 480; ++i) packet.samples.push_back(static_cast<std::int16_t>(i % 2 ? -i * 60 : i * 60));
    return packet;
}

TEST(SoundPacket, EncodesTheLittleEndianLayout) {
    const SoundPacket packet = sample240();
    const Bytes bytes = packet.encoded();
    ASSERT_EQ(bytes.size(), 976u);
    const Bytes header{0x53, 0x54, 0xF0, 0x00, 0x04, 0x03, 0x02, 0x01, 0x88, 0x77, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11};
    EXPECT_EQ(Bytes(bytes.begin(), bytes.begin() + 16), header);
    // Sample 1 is -60: 0xFFC4 written low byte first.
    EXPECT_EQ(bytes[18], 0xC4);
    EXPECT_EQ(bytes[19], 0xFF);
    EXPECT_EQ(SoundPacket::parse(bytes), packet);
}

TEST(SoundPacket, RefusesAnythingButOnePacket) {
    auto withCount = [](std::uint16_t count, std::size_t size) {
        Bytes bytes(size, 0);
        if (size >= 4) {
            bytes[0] = 0x53;
            bytes[1] = 0x54;
            bytes[2] = static_cast<std::uint8_t>(count);
            bytes[3] = static_cast<std::uint8_t>(count >> 8);
        }
        return bytes;
    };
    const Bytes good = sample240().encoded();
    Bytes wrongMagic = good;
    wrongMagic[1] = 0x55;
    Bytes longer = good;
    longer.push_back(0);
    const std::pair<std::string, Bytes> refused[] = {
        {"15 bytes", Bytes(good.begin(), good.begin() + 15)},
        {"wrong magic", wrongMagic},
        {"no frames", withCount(0, 16)},
        {"961 frames", withCount(961, 16 + 4 * 961)},
        {"one byte too many", longer},
        {"one byte too few", Bytes(good.begin(), good.end() - 1)},
        {"empty", {}},
    };
    for (const auto& [what, bytes] : refused) EXPECT_EQ(SoundPacket::parse(bytes), std::nullopt) << what;

    const auto largest = SoundPacket::parse(withCount(960, 3856));
    ASSERT_TRUE(largest);
    EXPECT_EQ(largest->frameCount(), 960u);
}

TEST(SoundPacket, RefusesToEncodeMoreFramesThanTheCountHolds) {
    SoundPacket packet;
    packet.samples.resize(2 * 65'536);
    EXPECT_THROW(packet.encoded(), std::length_error);
}

}  // namespace
}  // namespace duvo
