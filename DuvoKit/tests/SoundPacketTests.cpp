/*
 * Pins down the byte form of a sound packet and the way a sender turns float blocks into such
 * packets. A 16-byte header carries two fixed bytes, a frame count, a sequence number and the
 * number of the packet's first frame, followed by interleaved 16-bit stereo samples. The sender
 * tests hook the send callback before calling add and parse the bytes they receive, so they rely
 * on the parser that the packet tests cover. Samples gather inside the sender until 240 frames
 * fill a packet, so the order of add calls matters.
 */
#include "DuvoKit/Sound/SoundPacket.h"
#include "DuvoKit/Sound/SoundSender.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace duvo {
namespace {

// Both counters hold a different value in each byte, so a swapped or shifted byte shows in the
// encoding. The samples alternate in sign and reach -28740 at index 479, still inside the 16-bit
// range.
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
    // A 16-byte header plus 240 frames of two 2-byte samples gives 16 + 960 = 976. The test has to
    // stop here on a mismatch, because the lines below index into the bytes.
    ASSERT_EQ(bytes.size(), 976u);
    // After the two fixed bytes comes the frame count, 240 as F0 00, then the 4-byte sequence and
    // the 8-byte frame number, each low byte first.
    const Bytes header{0x53, 0x54, 0xF0, 0x00, 0x04, 0x03, 0x02, 0x01, 0x88, 0x77, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11};
    EXPECT_EQ(Bytes(bytes.begin(), bytes.begin() + 16), header);
    // Sample 1 is -60: 0xFFC4 written low byte first.
    EXPECT_EQ(bytes[18], 0xC4);
    EXPECT_EQ(bytes[19], 0xFF);
    EXPECT_EQ(SoundPacket::parse(bytes), packet);
}

TEST(SoundPacket, RefusesAnythingButOnePacket) {
    // The header claims count frames while size sets the real length, so the two can be chosen
    // independently. Sequence, frame and samples stay zero.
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
    // The rows for no frames and 961 frames have lengths that match their counts (16 + 4 * 961 =
    // 3860), so only the limits on the count can refuse them. The rows one byte off keep a valid
    // header, so only the length can give them away.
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

    // 960 frames is the upper bound, accepted with exactly 16 + 4 * 960 = 3856 bytes.
    const auto largest = SoundPacket::parse(withCount(960, 3856));
    ASSERT_TRUE(largest);
    EXPECT_EQ(largest->frameCount(), 960u);
}

TEST(SoundPacket, RefusesToEncodeMoreFramesThanTheCountHolds) {
    SoundPacket packet;
    // These are 65536 frames, one more than a 16-bit count can express. Cut to 16 bits the count
    // would read 0, so encoding throws instead.
    packet.samples.resize(2 * 65'536);
    EXPECT_THROW(packet.encoded(), std::length_error);
}

TEST(SoundSender, CutsBlocksOfAnyLengthIntoNumberedPacketsInOrder) {
    SoundSender sender;
    std::vector<SoundPacket> sent;
    sender.send = [&](const Bytes& bytes) { sent.push_back(*SoundPacket::parse(bytes)); };
    // 700 frames in blocks of 100, 450 and 150: two full packets, 220 frames left waiting.
    std::vector<float> samples;
    // Left rises and right mirrors it below zero, so frame 240 can be told from its neighbours and
    // left from right.
    for (int frame = 0; frame < 700; ++frame) {
        samples.push_back(float(frame) / 1000.0f);
        samples.push_back(-float(frame) / 1000.0f);
    }
    sender.add(std::span(samples).subspan(0, 200));
    EXPECT_TRUE(sent.empty());
    // Offsets and lengths count samples, two to a frame. With this block 550 frames have arrived,
    // enough for two packets with 70 frames over; the next 150 bring the remainder to 220.
    sender.add(std::span(samples).subspan(200, 900));
    sender.add(std::span(samples).subspan(1100, 300));
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].sequence, 0u);
    EXPECT_EQ(sent[1].sequence, 1u);
    EXPECT_EQ(sent[0].frame, 0u);
    EXPECT_EQ(sent[1].frame, 240u);
    EXPECT_EQ(sent[1].frameCount(), 240u);
    // Frame 240, left and right.
    EXPECT_EQ(sent[1].samples[0], std::int16_t(std::lround(0.24 * 32767)));
    EXPECT_EQ(sent[1].samples[1], std::int16_t(std::lround(-0.24 * 32767)));
}

// The lower bound is -32767, not -32768, so clipping is symmetric. NaN needs care of its own,
// since it compares false with both limits and converting it to an integer is undefined.
TEST(SoundSender, ClipsLoudAndMeaninglessSamples) {
    SoundSender sender;
    std::vector<SoundPacket> sent;
    sender.send = [&](const Bytes& bytes) { sent.push_back(*SoundPacket::parse(bytes)); };
    std::vector<float> samples(SoundPacket::frames * 2, 0.0f);
    samples[0] = 3.0f;
    samples[1] = -3.0f;
    samples[2] = std::numeric_limits<float>::quiet_NaN();
    sender.add(samples);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].samples[0], 32767);
    EXPECT_EQ(sent[0].samples[1], -32767);
    EXPECT_EQ(sent[0].samples[2], 0);
}

TEST(SoundSender, SendsOnlyWholePacketsNumberedFromZero) {
    SoundSender sender;
    std::vector<SoundPacket> sent;
    sender.send = [&](const Bytes& bytes) { sent.push_back(*SoundPacket::parse(bytes)); };
    // The expected counts add up when each call counts only its whole frames: 239 from these 479
    // samples, none from the single sample and 241 from the 482, which makes 480 frames and two
    // packets.
    const std::vector<float> samples(479, 0.25f);
    sender.add(samples);
    EXPECT_TRUE(sent.empty());
    // The 480th sample finishes the first packet; an odd sample at the end of a block waits.
    const std::vector<float> rest{0.25f, 0.25f};
    sender.add(std::span(rest).subspan(0, 1));
    EXPECT_TRUE(sent.empty());
    sender.add(std::vector<float>(482, 0.25f));
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].sequence, 0u);
    EXPECT_EQ(sent[0].frame, 0u);
    EXPECT_EQ(sent[1].sequence, 1u);
    EXPECT_EQ(sent[1].frame, 240u);
}

// Finite values beyond full scale clip, while infinities and NaN become 0. The product is cut
// toward zero, not rounded: 0.99999 * 32767 is about 32766.67 and gives 32766, and its negative
// twin gives -32766.
TEST(SoundSender, ConvertsByTheTable) {
    const struct {
        float in;
        std::int16_t out;
    } table[] = {
        {1.0f, 32767},
        {1.5f, 32767},
        {std::numeric_limits<float>::infinity(), 0},
        {-std::numeric_limits<float>::infinity(), 0},
        {-1.0f, -32767},
        {-2.0f, -32767},
        {std::numeric_limits<float>::quiet_NaN(), 0},
        {0.99999f, 32766},
        {-0.99999f, -32766},
        {0.0f, 0},
    };
    for (const auto& row : table) {
        // A new sender for each row starts at an empty packet, so no samples carry over from the
        // row before.
        SoundSender sender;
        std::optional<SoundPacket> sent;
        sender.send = [&](const Bytes& bytes) { sent = SoundPacket::parse(bytes); };
        std::vector<float> samples(SoundPacket::frames * 2, row.in);
        sender.add(samples);
        ASSERT_TRUE(sent) << row.in;
        EXPECT_EQ(sent->samples[0], row.out) << row.in;
        EXPECT_EQ(sent->samples[479], row.out) << row.in;
    }
}

}  // namespace
// 240 frames of a described block: channel k of frame i holds (k + 1) / 10, or, in a buffer
// per channel, buffer k holds it.
std::vector<std::vector<float>> describedBlock(const SoundSender::Format& format) {
    // A format with zero channels still gets one channel of data, so its refusal has to come from
    // the description and not from an empty buffer. The data is float whatever the format
    // declares.
    const std::size_t channels = std::max<std::uint32_t>(format.channels, 1);
    if (format.interleaved) {
        std::vector<float> one;
        for (std::size_t i = 0; i < SoundPacket::frames; ++i) {
            for (std::size_t k = 0; k < channels; ++k) one.push_back(float(k + 1) / 10);
        }
        return {one};
    }
    std::vector<std::vector<float>> each;
    for (std::size_t k = 0; k < channels; ++k) each.emplace_back(SoundPacket::frames, float(k + 1) / 10);
    return each;
}

TEST(SoundSender, DescribedBlocksAreTakenOnlyAsFloatAt48kHz) {
    using Format = SoundSender::Format;
    // The cast drops the fraction: 3276.7 becomes 3276 and 6553.4 becomes 6553.
    const std::int16_t first = std::int16_t(0.1f * 32767);
    const std::int16_t second = std::int16_t(0.2f * 32767);
    const struct {
        const char* what;
        Format format;
        std::optional<std::pair<std::int16_t, std::int16_t>> sent;  // the first frame's left, right
    } rows[] = {
        {"float stereo", {48'000, true, 32, 2, true}, std::pair{first, second}},
        {"float stereo, a buffer each", {48'000, true, 32, 2, false}, std::pair{first, second}},
        {"mono on both sides", {48'000, true, 32, 1, true}, std::pair{first, first}},
        {"four channels, the first two", {48'000, true, 32, 4, true}, std::pair{first, second}},
        {"four buffers, the first two", {48'000, true, 32, 4, false}, std::pair{first, second}},
        {"44.1 kHz", {44'100, true, 32, 2, true}, std::nullopt},
        {"16-bit integers", {48'000, false, 16, 2, true}, std::nullopt},
        {"32-bit integers", {48'000, false, 32, 2, true}, std::nullopt},
        {"64-bit floats", {48'000, true, 64, 2, true}, std::nullopt},
        {"no channels", {48'000, true, 32, 0, true}, std::nullopt},
    };
    for (const auto& row : rows) {
        SoundSender sender;
        std::vector<SoundPacket> sent;
        sender.send = [&](const Bytes& bytes) { sent.push_back(*SoundPacket::parse(bytes)); };
        const auto block = describedBlock(row.format);
        // The spans only view the floats owned by block, so block has to stay alive until add
        // returns. Their lengths are in bytes.
        std::vector<std::span<const std::uint8_t>> buffers;
        for (const auto& buffer : block) {
            buffers.emplace_back(reinterpret_cast<const std::uint8_t*>(buffer.data()), buffer.size() * sizeof(float));
        }
        sender.add(row.format, buffers, SoundPacket::frames);
        if (!row.sent) {
            EXPECT_TRUE(sent.empty()) << row.what;
            continue;
        }
        ASSERT_EQ(sent.size(), 1u) << row.what;
        EXPECT_EQ(sent[0].sequence, 0u) << row.what;
        EXPECT_EQ(sent[0].samples[0], row.sent->first) << row.what;
        EXPECT_EQ(sent[0].samples[1], row.sent->second) << row.what;
        // Samples 478 and 479 are the left and right of frame 239, the last in the packet.
        EXPECT_EQ(sent[0].samples[478], row.sent->first) << row.what;
        EXPECT_EQ(sent[0].samples[479], row.sent->second) << row.what;
    }
}

TEST(SoundSender, WhatADescribedBufferLacksIsSilence) {
    SoundSender sender;
    std::vector<SoundPacket> sent;
    sender.send = [&](const Bytes& bytes) { sent.push_back(*SoundPacket::parse(bytes)); };
    // Stereo in a buffer each, the right one 10 frames short and the left one missing a byte.
    const std::vector<float> left(SoundPacket::frames, 0.5f);
    const std::vector<float> right(SoundPacket::frames - 10, 0.5f);
    const std::span<const std::uint8_t> buffers[] = {
        {reinterpret_cast<const std::uint8_t*>(left.data()), left.size() * sizeof(float) - 1},
        {reinterpret_cast<const std::uint8_t*>(right.data()), right.size() * sizeof(float)},
    };
    // The frame count passed here decides how much is produced, so a whole packet leaves although
    // both buffers run short. The left one has 959 bytes, or 239 whole floats, so frame 239 is
    // silent; the right one has 230 floats, so its silence starts at frame 230.
    sender.add({48'000, true, 32, 2, false}, buffers, SoundPacket::frames);
    ASSERT_EQ(sent.size(), 1u);
    const std::int16_t half = std::int16_t(0.5f * 32767);
    EXPECT_EQ(sent[0].samples[0], half);
    EXPECT_EQ(sent[0].samples[2 * 238], half);
    EXPECT_EQ(sent[0].samples[2 * 239], 0);
    EXPECT_EQ(sent[0].samples[2 * 229 + 1], half);
    EXPECT_EQ(sent[0].samples[2 * 230 + 1], 0);
}

}  // namespace duvo
