#include "DuvoKit/Link/H264Profile.h"
#include "DuvoPlatform/Video/FrameConverter.h"
#include "DuvoPlatform/Video/H264Decoder.h"
#include "DuvoPlatform/Video/H264Encoder.h"
#include "DuvoPlatform/Video/VideoError.h"
#include "TestPicture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <condition_variable>
#include <mutex>
#include <vector>

extern "C" {
#include <libavutil/error.h>
}

namespace duvo {
namespace {

using testing::movingPicture;
using testing::psnr;

constexpr std::int64_t frameNanoseconds = 16'666'667;

// Start-code form of an output, as the encoder stage hands it on.
Bytes annexB(const H264Encoder::Output& output) {
    Bytes result;
    auto append = [&](const std::uint8_t* data, std::size_t size) {
        result.insert(result.end(), {0, 0, 0, 1});
        result.insert(result.end(), data, data + size);
    };
    if (output.isKeyframe)
        for (const auto& set : output.sample.parameterSets) append(set.data(), set.size());
    const Bytes& data = output.sample.data;
    for (std::size_t offset = 0; offset + 4 <= data.size();) {
        std::size_t length = (std::size_t(data[offset]) << 24) | (data[offset + 1] << 16) | (data[offset + 2] << 8) | data[offset + 3];
        append(data.data() + offset + 4, length);
        offset += 4 + length;
    }
    return result;
}

// Collects every output of an encoder, in order.
struct Outputs {
    std::mutex lock;
    std::vector<H264Encoder::Output> list;

    void attach(H264Encoder& encoder) {
        encoder.onOutput = [this](const H264Encoder::Output& output) {
            std::lock_guard guard(lock);
            list.push_back(output);
        };
    }
};

// Encodes frames one at a time (waiting for each), so none is refused.
void encodeAll(H264Encoder& encoder, int width, int height, int count, int first = 0,
               std::vector<int> keyframes = {}) {
    for (int i = first; i < first + count; ++i) {
        bool keyframe = std::find(keyframes.begin(), keyframes.end(), i) != keyframes.end();
        ASSERT_TRUE(encoder.encode(movingPicture(width, height, i), i * frameNanoseconds, keyframe, false));
        encoder.flush();
    }
}

TEST(H264Codec, FramesComeBackCloseToTheSource) {
    const int width = 640, height = 360, count = 120;
    auto encoder = H264Encoder::make(width, height, 4'000'000, 60);
    Outputs outputs;
    outputs.attach(*encoder);
    encodeAll(*encoder, width, height, count);
    ASSERT_EQ(outputs.list.size(), std::size_t(count));

    H264Decoder decoder;
    FrameConverter converter;
    std::vector<std::pair<VideoFrame, std::int64_t>> decoded;
    decoder.onFrame = [&](const YuvFrame& frame, std::int64_t time) { decoded.emplace_back(converter.bgra(frame), time); };
    for (const auto& output : outputs.list) decoder.decode(annexB(output), output.sample.time);
    decoder.flush();

    ASSERT_EQ(decoded.size(), std::size_t(count));
    double lowest = 99;
    for (int i = 0; i < count; ++i) {
        EXPECT_EQ(decoded[i].second, i * frameNanoseconds);
        EXPECT_EQ(decoded[i].first.width, width);
        EXPECT_EQ(decoded[i].first.height, height);
        lowest = std::min(lowest, psnr(decoded[i].first, movingPicture(width, height, i)));
    }
    EXPECT_GT(lowest, 32.0);
    EXPECT_TRUE(outputs.list.front().isKeyframe);
    EXPECT_EQ(decoder.counters().framesDecoded, count);
    EXPECT_EQ(decoder.counters().keyFramesDecoded, 1);
    EXPECT_GT(decoder.counters().totalDecodeTime, 0);
}

TEST(H264Codec, KeyFramesComeOnlyWhenAskedAndAreIdr) {
    const int width = 320, height = 180;
    auto encoder = H264Encoder::make(width, height, 2'000'000, 60);
    Outputs outputs;
    outputs.attach(*encoder);
    encodeAll(*encoder, width, height, 40, 0, {25});
    ASSERT_EQ(outputs.list.size(), 40u);
    for (int i = 0; i < 40; ++i) {
        bool expected = i == 0 || i == 25;
        EXPECT_EQ(outputs.list[i].isKeyframe, expected) << i;
        Bytes unit = annexB(outputs.list[i]);
        EXPECT_EQ(containsIdr(unit.data(), unit.size()), expected) << i;
    }
}

TEST(H264Codec, StreamReadsAsConstrainedHigh) {
    auto encoder = H264Encoder::make(1280, 720, 10'000'000, 60);
    Outputs outputs;
    outputs.attach(*encoder);
    encodeAll(*encoder, 1280, 720, 1);
    ASSERT_EQ(outputs.list.size(), 1u);
    const auto& sets = outputs.list[0].sample.parameterSets;
    ASSERT_EQ(sets.size(), 2u);
    const Bytes& sps = sets[0];
    ASSERT_EQ(sps[0] & 0x1F, 7);
    // The configuration record opens with version 1 and the SPS's profile, flags and level.
    auto profile = H264Profile::fromAvcC({1, sps[1], sps[2], sps[3]});
    ASSERT_TRUE(profile);
    EXPECT_EQ(profile->profileLevelID().substr(0, 4), "640c");
    EXPECT_EQ(profile->description().rfind("Constrained High ", 0), 0u) << profile->description();
    EXPECT_EQ(encoder->requestedProfile, "Constrained High, automatic level");
}

// Holds the encoder's thread inside the output of its first frame until released, so that
// the frames submitted meanwhile meet a busy encoder.
struct HeldEncoder {
    std::shared_ptr<H264Encoder> encoder = H264Encoder::make(320, 180, 2'000'000, 60);
    std::mutex lock;
    std::condition_variable changed;
    bool firstArrived = false;
    bool release = false;
    std::vector<H264Encoder::Output> outputs;

    HeldEncoder() {
        encoder->onOutput = [this](const H264Encoder::Output& output) {
            std::unique_lock guard(lock);
            outputs.push_back(output);
            firstArrived = true;
            changed.notify_all();
            changed.wait(guard, [&] { return release; });
        };
        EXPECT_TRUE(encoder->encode(movingPicture(320, 180, 0), 0, false, false));
        std::unique_lock guard(lock);
        changed.wait(guard, [&] { return firstArrived; });
    }

    ~HeldEncoder() { letGo(); }

    void letGo() {
        {
            std::lock_guard guard(lock);
            release = true;
        }
        changed.notify_all();
        encoder->flush();
    }
};

TEST(H264Codec, ANewerFrameTakesThePlaceOfTheOneWaiting) {
    HeldEncoder held;
    for (int i = 1; i <= 4; ++i) EXPECT_TRUE(held.encoder->encode(movingPicture(320, 180, i), i, false, false));
    EXPECT_EQ(held.encoder->dropped(), 3);
    held.letGo();
    // The frame encoded after the busy one is the newest, not the first that waited.
    ASSERT_EQ(held.outputs.size(), 2u);
    EXPECT_EQ(held.outputs[1].sample.time, 4);
    EXPECT_TRUE(held.encoder->encode(movingPicture(320, 180, 5), 5, false, false));
    held.encoder->flush();
    EXPECT_EQ(held.outputs.size(), 3u);
    EXPECT_EQ(held.encoder->dropped(), 3);
}

TEST(H264Codec, AReplacedFrameHandsOnItsKeyFrameAndSharpRefreshMarks) {
    struct Case {
        bool keyframe;
        bool sharpRefresh;
    };
    for (Case asked : {Case{true, false}, Case{false, true}}) {
        HeldEncoder held;
        EXPECT_TRUE(held.encoder->encode(movingPicture(320, 180, 1), 1, asked.keyframe, asked.sharpRefresh));
        EXPECT_TRUE(held.encoder->encode(movingPicture(320, 180, 2), 2, false, false));
        held.letGo();
        ASSERT_EQ(held.outputs.size(), 2u);
        const auto& replacement = held.outputs[1];
        EXPECT_EQ(replacement.sample.time, 2);
        EXPECT_TRUE(replacement.isKeyframe) << asked.keyframe << asked.sharpRefresh;
        if (asked.sharpRefresh) {
            EXPECT_EQ(replacement.quantiser, sharpRefreshQP);
        } else {
            EXPECT_GT(replacement.quantiser, sharpRefreshQP);
        }
        // The sharp cap ends with the frame that carried it.
        EXPECT_TRUE(held.encoder->encode(movingPicture(320, 180, 3), 3, false, false));
        held.encoder->flush();
        ASSERT_EQ(held.outputs.size(), 3u);
        EXPECT_FALSE(held.outputs[2].isKeyframe);
        EXPECT_GT(held.outputs[2].quantiser, sharpRefreshQP);
    }
}

TEST(H264Codec, OddSizesAreEncodedWithTheEdgeRepeated) {
    const int width = 321, height = 181;
    auto encoder = H264Encoder::make(width, height, 2'000'000, 60);
    Outputs outputs;
    outputs.attach(*encoder);
    encodeAll(*encoder, width, height, 3);
    ASSERT_EQ(outputs.list.size(), 3u);

    H264Decoder decoder;
    FrameConverter converter;
    std::vector<VideoFrame> decoded;
    decoder.onFrame = [&](const YuvFrame& frame, std::int64_t) { decoded.push_back(converter.bgra(frame)); };
    for (const auto& output : outputs.list) decoder.decode(annexB(output), output.sample.time);
    ASSERT_EQ(decoded.size(), 3u);
    EXPECT_EQ(decoded[2].width, 322);
    EXPECT_EQ(decoded[2].height, 182);
    EXPECT_GT(psnr(decoded[2], movingPicture(width, height, 2)), 30.0);
}

TEST(H264Codec, RefusesBadSettingsAndFramesOfAnotherSize) {
    for (auto [width, height, bitrate] : {std::tuple{640, 360, 0}, {640, 360, -5}, {0, 360, 1'000'000}, {640, -2, 1'000'000}}) {
        try {
            H264Encoder::make(width, height, bitrate, 60);
            ADD_FAILURE() << width << "x" << height << " at " << bitrate;
        } catch (const VideoError& error) {
            EXPECT_EQ(error.kind(), VideoError::Kind::encoder);
            EXPECT_EQ(error.description(), "H.264 encoder failed (-22)");
        }
    }
    auto encoder = H264Encoder::make(320, 180, 2'000'000, 60);
    Outputs outputs;
    outputs.attach(*encoder);
    // Taken (the in-flight slot is given back) but never encoded.
    EXPECT_TRUE(encoder->encode(movingPicture(640, 360, 0), 0, false, false));
    encoder->flush();
    EXPECT_TRUE(outputs.list.empty());
    EXPECT_EQ(encoder->dropped(), 0);
}

double averageBytes(const std::vector<H264Encoder::Output>& outputs, std::size_t from, std::size_t to) {
    double total = 0;
    for (std::size_t i = from; i < to; ++i) total += double(outputs[i].sample.data.size());
    return total / double(to - from);
}

TEST(H264Codec, BitrateChangesTakeEffectInFlight) {
    const int width = 640, height = 360;
    auto encoder = H264Encoder::make(width, height, 8'000'000, 60);
    Outputs outputs;
    outputs.attach(*encoder);
    encodeAll(*encoder, width, height, 60);
    encoder->setBitrate(0);  // refused: the rate stays
    encodeAll(*encoder, width, height, 30, 60);
    encoder->setBitrate(400'000);
    encodeAll(*encoder, width, height, 60, 90);
    ASSERT_EQ(outputs.list.size(), 150u);
    double high = averageBytes(outputs.list, 60, 90);
    double low = averageBytes(outputs.list, 120, 150);
    // The lower ceiling is below what the picture's quality needs: frames shrink to fit it.
    EXPECT_GT(high, 3 * low) << high << " vs " << low;
    EXPECT_LE(low, 400'000 / 8 / 60 * 1.1);
}

TEST(H264Codec, SharpRefreshIsASharpKeyFrame) {
    const int width = 640, height = 360;
    auto encoder = H264Encoder::make(width, height, 1'000'000, 60);
    Outputs outputs;
    outputs.attach(*encoder);
    encodeAll(*encoder, width, height, 30, 0, {20});
    ASSERT_TRUE(encoder->encode(movingPicture(width, height, 30), 30 * frameNanoseconds, false, true));
    encoder->flush();
    encodeAll(*encoder, width, height, 5, 31);
    ASSERT_EQ(outputs.list.size(), 36u);
    const auto& asked = outputs.list[20];
    const auto& sharp = outputs.list[30];
    EXPECT_TRUE(asked.isKeyframe);
    EXPECT_TRUE(sharp.isKeyframe);
    // The refresh is held at quantiser 12, well below the rate control's own key frame, and
    // costs more for it. (Its size also depends on how many slices x264 cuts, one per thread,
    // so the quantiser is what is compared.)
    EXPECT_EQ(sharp.quantiser, 12);
    EXPECT_GT(asked.quantiser, 20);
    EXPECT_GT(sharp.sample.data.size(), asked.sample.data.size());
    // The cap is lifted again for the frames after it.
    EXPECT_FALSE(outputs.list[31].isKeyframe);
    EXPECT_GT(outputs.list[31].quantiser, 20);
    EXPECT_LT(outputs.list[33].sample.data.size(), sharp.sample.data.size() / 4);
}

// A page of small text, as in a document window: lines of words of 6x9-pixel glyphs (one of
// 64 made-up shapes each) between margins, scrolled up by `index` pixels; the kind of
// picture that only a sharp key frame keeps readable.
VideoFrame textPicture(int width, int height, int index) {
    VideoFrame frame = VideoFrame::make(width, height);
    auto hash = [](std::uint32_t value) {
        value ^= value >> 16;
        value *= 0x7feb352dU;
        value ^= value >> 15;
        value *= 0x846ca68bU;
        return value ^ (value >> 16);
    };
    for (int y = 0; y < height; ++y) {
        std::uint8_t* row = frame.row(y);
        int pageY = y + index;
        int line = pageY / 16;
        int glyphRow = pageY % 16 - 3;
        for (int x = 0; x < width; ++x) {
            bool ink = false;
            if (glyphRow >= 0 && glyphRow < 9 && x >= 24 && x < width - 24) {
                int column = (x - 24) / 7;
                int glyphColumn = (x - 24) % 7;
                std::uint32_t cell = hash(std::uint32_t(line) * 4099u + std::uint32_t(column));
                bool space = cell % 7 == 0;
                // About a quarter of a glyph's pixels are ink, as in printed letters.
                std::uint32_t glyph = hash(cell % 64 + 1) & hash(cell % 64 + 101);
                ink = !space && glyphColumn < 6 && (glyph >> ((glyphRow * 6 + glyphColumn) % 32)) & 1;
            }
            std::uint8_t* pixel = row + x * 4;
            pixel[0] = ink ? 40 : 252;
            pixel[1] = ink ? 36 : 252;
            pixel[2] = ink ? 32 : 250;
            pixel[3] = 255;
        }
    }
    return frame;
}

// The pictures an encoder's outputs decode to, in BGRA.
std::vector<VideoFrame> decodeAll(const std::vector<H264Encoder::Output>& outputs) {
    H264Decoder decoder;
    FrameConverter converter;
    std::vector<VideoFrame> decoded;
    decoder.onFrame = [&](const YuvFrame& frame, std::int64_t) { decoded.push_back(converter.bgra(frame)); };
    for (const auto& output : outputs) decoder.decode(annexB(output), output.sample.time);
    decoder.flush();
    return decoded;
}

// Luma PSNR of one decoded output against its source picture in the encoder's own form: what
// the codec lost, apart from the colour conversion's rounding.
double lumaPsnr(const H264Encoder::Output& output, const VideoFrame& source) {
    H264Decoder decoder;
    FrameConverter converter;
    YuvFrame original = converter.capturedFormat(source);
    double squares = -1;
    decoder.onFrame = [&](const YuvFrame& frame, std::int64_t) {
        squares = 0;
        for (int y = 0; y < source.height; ++y)
            for (int x = 0; x < source.width; ++x) {
                double difference = double(frame.planes[0][y * frame.strides[0] + x]) -
                                    double(original.planes[0][y * original.strides[0] + x]);
                squares += difference * difference;
            }
    };
    decoder.decode(annexB(output), output.sample.time);
    decoder.flush();
    if (squares < 0) return 0;
    if (squares == 0) return 99;
    return 10 * std::log10(255.0 * 255.0 * source.width * source.height / squares);
}

TEST(H264Codec, AFastLinkBuysNoLargerFrames) {
    // The budget is a ceiling: above what the picture needs, more of it changes nothing.
    const int width = 640, height = 360;
    std::vector<double> sizes;
    for (std::int64_t bitrate : {20'000'000, 80'000'000}) {
        auto encoder = H264Encoder::make(width, height, bitrate, 60);
        Outputs outputs;
        outputs.attach(*encoder);
        encodeAll(*encoder, width, height, 60);
        ASSERT_EQ(outputs.list.size(), 60u);
        sizes.push_back(averageBytes(outputs.list, 10, 60));
    }
    EXPECT_LT(sizes[1], sizes[0] * 1.1) << sizes[0] << " vs " << sizes[1];
    EXPECT_LT(sizes[0], 20'000'000 / 8 / 60 / 2) << sizes[0];
}

TEST(H264Codec, ASlowLinkHoldsFramesUnderItsBudgetAndTheRefreshSharp) {
    const int width = 1280, height = 720, count = 60;
    const std::int64_t bitrate = 4'000'000;
    auto encoder = H264Encoder::make(width, height, bitrate, 60);
    Outputs outputs;
    outputs.attach(*encoder);
    for (int i = 0; i < count; ++i) {
        ASSERT_TRUE(encoder->encode(textPicture(width, height, i), i * frameNanoseconds, false, false));
        encoder->flush();
    }
    // The picture settles, and the refresh sends it again; then it moves on.
    ASSERT_TRUE(encoder->encode(textPicture(width, height, count - 1), count * frameNanoseconds, false, true));
    encoder->flush();
    for (int i = count + 1; i < count + 31; ++i) {
        ASSERT_TRUE(encoder->encode(textPicture(width, height, i), i * frameNanoseconds, false, false));
        encoder->flush();
    }
    ASSERT_EQ(outputs.list.size(), std::size_t(count + 31));

    // Moving frames: none larger than a quarter second of the budget, and the budget holds
    // on average once the first key frame has drained.
    for (int i = 1; i < count; ++i) EXPECT_LE(outputs.list[i].sample.data.size(), bitrate / 8 / 4) << i;
    EXPECT_LE(averageBytes(outputs.list, 10, count), double(bitrate) / 8 / 60 * 1.05);
    EXPECT_LE(averageBytes(outputs.list, count + 11, count + 31), double(bitrate) / 8 / 60 * 1.05);

    // The refresh is a key frame of its own, decodable alone.
    const auto& refresh = outputs.list[count];
    ASSERT_TRUE(refresh.isKeyframe);
    EXPECT_GE(lumaPsnr(refresh, textPicture(width, height, count - 1)), 38.0)
        << refresh.sample.data.size() << " bytes";
}

TEST(H264Codec, OnlyAChangeOfThePictureItHoldsIsConvertedInPart) {
    const int width = 320, height = 180;
    auto encoder = H264Encoder::make(width, height, 8'000'000, 60);
    Outputs outputs;
    outputs.attach(*encoder);
    auto numbered = [](VideoFrame frame, std::uint64_t sequence, std::uint64_t since, int top, int bottom) {
        frame.sequence = sequence;
        frame.changedSince = since;
        frame.changedTop = top;
        frame.changedBottom = bottom;
        return frame;
    };
    std::vector<VideoFrame> sent = {
        numbered(textPicture(width, height, 0), 1, 0, 0, 0),
        // Claims to change a picture the encoder never saw (one replaced while waiting):
        // the whole picture must be converted, whatever rows it names.
        numbered(movingPicture(width, height, 1), 3, 2, 0, 2),
        // A change of the one it holds: rows 60-89 differ.
        numbered(movingPicture(width, height, 1), 4, 3, 60, 90),
        // The same picture again, as a keep-alive sends it.
        numbered(movingPicture(width, height, 1), 4, 3, 60, 90),
    };
    for (int y = 60; y < 90; ++y)
        for (int x = 0; x < width; ++x) sent[2].row(y)[x * 4] = std::uint8_t(x);
    sent[3] = sent[2];
    for (std::size_t i = 0; i < sent.size(); ++i) {
        ASSERT_TRUE(encoder->encode(sent[i], std::int64_t(i) * frameNanoseconds, i == 0, false));
        encoder->flush();
    }
    auto decoded = decodeAll(outputs.list);
    ASSERT_EQ(decoded.size(), sent.size());
    for (std::size_t i = 0; i < sent.size(); ++i) EXPECT_GT(psnr(decoded[i], sent[i]), 30.0) << i;
}

TEST(H264Codec, SliceThreadsFollowSizeAndCores) {
    struct Case {
        int width, height, cores, threads;
    };
    for (const Case& c : {Case{320, 180, 8, 1}, Case{640, 360, 8, 1}, Case{1280, 720, 2, 2}, Case{1280, 720, 8, 4},
                          Case{1920, 1080, 4, 4}, Case{1920, 1080, 16, 9}, Case{1920, 1080, 0, 1}, Case{0, 0, 4, 1}})
        EXPECT_EQ(H264Encoder::slicedThreads(c.width, c.height, c.cores), c.threads)
            << c.width << "x" << c.height << " on " << c.cores;
}

std::vector<Bytes> encodedStream(int count) {
    auto encoder = H264Encoder::make(320, 180, 2'000'000, 60);
    Outputs outputs;
    outputs.attach(*encoder);
    // Detailed pictures, so that every frame carries enough slice data to be damaged.
    for (int i = 0; i < count; ++i) {
        EXPECT_TRUE(encoder->encode(textPicture(320, 180, i * 5), i * frameNanoseconds, i == count / 2, false));
        encoder->flush();
    }
    std::vector<Bytes> units;
    for (const auto& output : outputs.list) units.push_back(annexB(output));
    return units;
}

int decoderStatus(H264Decoder& decoder, const Bytes& unit, std::int64_t time) {
    try {
        decoder.decode(unit, time);
        return 0;
    } catch (const VideoError& error) {
        EXPECT_EQ(error.kind(), VideoError::Kind::decoder);
        return error.status() == 0 ? 1 : error.status();
    }
}

TEST(H264Codec, DecoderWaitsForAKeyFrameAtTheStart) {
    auto units = encodedStream(10);
    H264Decoder decoder;
    int frames = 0;
    decoder.onFrame = [&](const YuvFrame&, std::int64_t) { ++frames; };
    EXPECT_EQ(decoderStatus(decoder, units[1], 1), AVERROR_INVALIDDATA);
    EXPECT_EQ(frames, 0);
    EXPECT_EQ(decoderStatus(decoder, units[5], 5), 0);
    EXPECT_EQ(decoderStatus(decoder, units[6], 6), 0);
    EXPECT_EQ(frames, 2);
}

TEST(H264Codec, DecoderRecoversAtTheNextKeyFrameAfterAFailure) {
    auto units = encodedStream(12);
    H264Decoder decoder;
    std::vector<std::int64_t> times;
    decoder.onFrame = [&](const YuvFrame&, std::int64_t time) { times.push_back(time); };
    EXPECT_EQ(decoderStatus(decoder, units[0], 0), 0);
    EXPECT_EQ(decoderStatus(decoder, units[1], 1), 0);
    // A damaged frame: its slice data overwritten.
    Bytes damaged = units[2];
    for (std::size_t i = 12; i < damaged.size(); ++i) damaged[i] = std::uint8_t(i * 37);
    EXPECT_NE(decoderStatus(decoder, damaged, 2), 0);
    // Until the next key frame every frame is dropped and reported.
    EXPECT_NE(decoderStatus(decoder, units[3], 3), 0);
    EXPECT_NE(decoderStatus(decoder, units[4], 4), 0);
    EXPECT_EQ(decoderStatus(decoder, units[6], 6), 0);
    EXPECT_EQ(decoderStatus(decoder, units[7], 7), 0);
    EXPECT_EQ(times, (std::vector<std::int64_t>{0, 1, 6, 7}));
    // Each unit handed in is received; those that made no picture are dropped.
    EXPECT_EQ(decoder.counters().framesReceived, 7);
    EXPECT_EQ(decoder.counters().framesDropped, 3);
    EXPECT_EQ(decoder.counters().framesDecoded, 4);
}

// A stream whose pictures are larger than the decoder takes is refused before anything is
// decoded, counted as dropped, and the decoder waits for the next key frame, which decodes
// when it is of a size it takes.
TEST(H264Codec, APictureLargerThanTheDecoderTakesIsRefused) {
    const auto stream = [](int width, int height) {
        auto encoder = H264Encoder::make(width, height, 2'000'000, 60);
        Outputs outputs;
        outputs.attach(*encoder);
        for (int i = 0; i < 2; ++i) {
            EXPECT_TRUE(encoder->encode(textPicture(width, height, i), i * frameNanoseconds, false, false));
            encoder->flush();
        }
        std::vector<Bytes> units;
        for (const auto& output : outputs.list) units.push_back(annexB(output));
        return units;
    };
    const auto large = stream(1280, 720);
    const auto justOver = stream(642, 480);
    const auto fits = stream(640, 480);
    H264Decoder decoder(640 * 480);
    std::vector<int> widths;
    decoder.onFrame = [&](const YuvFrame& frame, std::int64_t) { widths.push_back(frame.width); };
    struct Step {
        const char* name;
        const Bytes& unit;
        bool decoded;
    };
    const Step steps[] = {
        {"a key frame of 1280x720", large[0], false},
        {"the frame after it, while a key frame is awaited", large[1], false},
        {"a key frame two pixels wider than the bound", justOver[0], false},
        {"a key frame of exactly the bound", fits[0], true},
        {"the frame after it", fits[1], true},
        {"a larger key frame again", large[0], false},
    };
    std::int64_t time = 0;
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        const int status = decoderStatus(decoder, step.unit, ++time);
        if (step.decoded) {
            EXPECT_EQ(status, 0);
        } else {
            EXPECT_NE(status, 0);
        }
    }
    EXPECT_EQ(widths, (std::vector<int>{640, 640}));
    EXPECT_EQ(decoder.counters().framesDropped, 4);
    EXPECT_EQ(decoder.counters().framesDecoded, 2);
    EXPECT_EQ(H264Decoder::largestPicturePixels, 7680 * 4320);
}

TEST(H264Codec, VideoErrorTexts) {
    EXPECT_STREQ(VideoError::encoder(-12902).what(), "H.264 encoder failed (-12902)");
    EXPECT_STREQ(VideoError::decoder(0).what(), "H.264 decoder failed (0)");
    EXPECT_STREQ(VideoError::conversion(-6662).what(), "pixel conversion failed (-6662)");
    EXPECT_EQ(VideoError::conversion(7).description(), "pixel conversion failed (7)");
}

}  // namespace
}  // namespace duvo
