/*
 * Feeds small generated pictures to `DuvoVideoEncoder` and checks what arrives at the image
 * callback, in the process-wide `EncoderCounters` and at their per-frame hooks. The counters
 * outlive each test, so totals are compared as differences between two snapshots, and hooks are
 * cleared again because they refer to test locals. Delivery happens away from the calling thread:
 * tests call `flush` before reading results. The callback-lifetime tests instead hold a hook or
 * callback halfway with an `Inbox`, to fix the order of events between threads.
 */
#include "DuvoKit/Core/Json.h"
#include "DuvoPlatform/Video/DuvoVideoEncoder.h"
#include "DuvoPlatform/Video/EncoderCounters.h"
#include "DuvoPlatform/Video/H264Decoder.h"
#include "TestPicture.h"
#include "Waiting.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

namespace duvo {
namespace {

using fixtures::Inbox;
using testing::movingPicture;

// For waits where the arrival itself is the signal and the value put does not matter.
bool any(const std::vector<int>& values) { return !values.empty(); }

H264Encoder::Sample sample(Bytes data, std::vector<Bytes> parameterSets = {}) {
    return {std::move(data), std::move(parameterSets), 0};
}

// Samples carry a four-byte big-endian length before each unit, and `annexB` puts the start code
// 0, 0, 0, 1 in its place. In the first case the lengths 5 and 3 account for all 16 bytes.
TEST(DuvoVideoEncoder, AnnexBForm) {
    struct Case {
        const char* name;
        Bytes data;
        bool keyframe;
        std::optional<Bytes> expected;
    };
    // One bad length refuses the whole sample: in the second case the last unit claims 4 bytes
    // where 3 remain, and the good first unit is not returned either. A remainder too short to
    // hold a length gives an empty result, not none.
    const Case cases[] = {
        {"two units", {0, 0, 0, 5, 1, 2, 3, 4, 5, 0, 0, 0, 3, 6, 7, 8}, false,
         Bytes{0, 0, 0, 1, 1, 2, 3, 4, 5, 0, 0, 0, 1, 6, 7, 8}},
        {"length past the end", {0, 0, 0, 5, 1, 2, 3, 4, 5, 0, 0, 0, 4, 6, 7, 8}, false, std::nullopt},
        {"zero length", {0, 0, 0, 0, 1, 2}, false, std::nullopt},
        {"shorter than a length", {0, 0, 1}, false, Bytes{}},
        {"key frame", {0, 0, 0, 1, 0x65}, true, Bytes{0, 0, 0, 1, 0x67, 0x64, 0, 0, 0, 1, 0x68, 0, 0, 0, 1, 0x65}},
    };
    // Each case passes the same two parameter sets, but they may appear only in the key frame's
    // result, ahead of the picture and each behind its own start code.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(DuvoVideoEncoder::annexB(sample(c.data, {{0x67, 0x64}, {0x68}}), c.keyframe), c.expected);
    }
}

// Collects delivered images. The callback captures `this`, so no delivery may still be under way
// when an `Images` goes out of scope.
struct Images {
    std::mutex lock;
    std::vector<DuvoVideoEncoder::EncodedImage> list;

    std::function<void(const DuvoVideoEncoder::EncodedImage&)> callback() {
        return [this](const DuvoVideoEncoder::EncodedImage& image) {
            std::lock_guard guard(lock);
            list.push_back(image);
        };
    }
};

TEST(DuvoVideoEncoder, DeliversDecodableStartCodeFramesAndCounts) {
    auto before = EncoderCounters::snapshot();
    std::vector<EncoderCounters::Frame> hooked;
    EncoderCounters::setOnFrame([&](const EncoderCounters::Frame& frame) { hooked.push_back(frame); });

    auto stage = DuvoVideoEncoder::make();
    Images images;
    stage->setCallback(images.callback());
    stage->startEncode(0, 0);  // keeps 30 Mbit/s and 60 frames per second
    for (int i = 0; i < 6; ++i) {
        // Times are in nanoseconds, one sixtieth of a second apart. Only frame 3 asks for a key
        // frame.
        ASSERT_TRUE(stage->encode(movingPicture(320, 180, i), 1'000'000'000 + i * 16'666'667LL, i == 3));
        stage->flush();
    }
    // The hook writes to a local vector, so it must be cleared before the test returns. After that
    // and the last flush, both lists can be read without a lock.
    EncoderCounters::setOnFrame(nullptr);
    ASSERT_EQ(images.list.size(), 6u);

    H264Decoder decoder;
    int decoded = 0;
    decoder.onFrame = [&](const YuvFrame&, std::int64_t) { ++decoded; };
    std::int64_t bytes = 0;
    for (std::size_t i = 0; i < images.list.size(); ++i) {
        const auto& image = images.list[i];
        // Frame 0 is a key frame unasked, because a stream has to start with one; frame 3 is the
        // one requested.
        EXPECT_EQ(image.keyframe, i == 0 || i == 3);
        EXPECT_EQ(image.width, 320);
        EXPECT_EQ(image.time, 1'000'000'000 + std::int64_t(i) * 16'666'667LL);
        // Whole milliseconds, rounded down: frame 1 at 1,016,666,667 ns gives 1016.
        EXPECT_EQ(image.captureMilliseconds, image.time / 1'000'000);
        EXPECT_LE(image.encodeStartMs, image.encodeFinishMs);
        EXPECT_EQ(Bytes(image.data.begin(), image.data.begin() + 4), (Bytes{0, 0, 0, 1}));
        decoder.decode(image.data, image.time);
        bytes += std::int64_t(image.data.size());
    }
    // Six decoded pictures show that the delivered bytes suffice on their own: the decoder gets
    // nothing else, parameter sets included.
    EXPECT_EQ(decoded, 6);

    auto after = EncoderCounters::snapshot();
    EXPECT_EQ(after.frames - before.frames, 6);
    EXPECT_EQ(after.outputs - before.outputs, 6);
    EXPECT_EQ(after.bytes - before.bytes, bytes);
    EXPECT_EQ(after.dropped - before.dropped, 0);
    ASSERT_EQ(hooked.size(), 6u);
    EXPECT_TRUE(hooked[3].keyframe);
    // The zeros given to `startEncode` left the default rate in force, and the hook reports that
    // rate.
    EXPECT_EQ(hooked[3].bitrate, 30'000'000);
    EXPECT_EQ(hooked[3].bytes, std::int64_t(images.list[3].data.size()));

    auto values = stage->statisticsValues();
    EXPECT_EQ(values["framesEncoded"], 6);
    EXPECT_EQ(values["keyFramesEncoded"], 2);
    EXPECT_EQ(values["frameWidth"], 320);
    EXPECT_EQ(values["encoderImplementation"], "Duvo x264 low latency");
}

// Neither call asks for a key frame, so one on the second image can only come from the change of
// size.
TEST(DuvoVideoEncoder, ANewSizeMakesANewEncoder) {
    auto stage = DuvoVideoEncoder::make();
    Images images;
    stage->setCallback(images.callback());
    ASSERT_TRUE(stage->encode(movingPicture(320, 180, 0), 1, false));
    stage->flush();
    ASSERT_TRUE(stage->encode(movingPicture(256, 144, 1), 2, false));
    stage->flush();
    ASSERT_EQ(images.list.size(), 2u);
    EXPECT_EQ(images.list[1].width, 256);
    EXPECT_EQ(images.list[1].height, 144);
    EXPECT_TRUE(images.list[1].keyframe);  // a new encoder starts with a key frame
}

TEST(DuvoVideoEncoder, SharpRefreshesAreCountedAndTheirSizeKept) {
    auto before = EncoderCounters::snapshot();
    auto stage = DuvoVideoEncoder::make();
    Images images;
    stage->setCallback(images.callback());
    for (int i = 0; i < 3; ++i) {
        auto frame = movingPicture(320, 180, i);
        // Frames 0 and 2 are marked, frame 1 is not: the count must rise by 2, and the size kept
        // must be that of frame 2 alone.
        frame.sharpRefresh = i != 1;
        ASSERT_TRUE(stage->encode(frame, i + 1, false));
        stage->flush();
    }
    ASSERT_EQ(images.list.size(), 3u);
    auto after = EncoderCounters::snapshot();
    EXPECT_EQ(after.sharpRefreshes - before.sharpRefreshes, 2);
    // Replaced, not summed.
    EXPECT_EQ(after.sharpRefreshBytes, std::int64_t(images.list[2].data.size()));
    // No key frame was requested for this frame: the sharp refresh mark brought it about.
    EXPECT_TRUE(images.list[2].keyframe);
}

// `frames` counts what was encoded and `outputs` what was handed to a callback, so the two part
// ways here.
TEST(DuvoVideoEncoder, WithoutCallbackNothingIsDeliveredButFramesAreTaken) {
    auto before = EncoderCounters::snapshot();
    auto stage = DuvoVideoEncoder::make();
    ASSERT_TRUE(stage->encode(movingPicture(320, 180, 0), 1, false));
    stage->flush();
    auto after = EncoderCounters::snapshot();
    EXPECT_EQ(after.frames - before.frames, 1);
    EXPECT_EQ(after.outputs - before.outputs, 0);
}

TEST(DuvoVideoEncoder, RefusesEmptyFramesAndZeroBitrates) {
    auto stage = DuvoVideoEncoder::make();
    EXPECT_FALSE(stage->encode(VideoFrame{}, 1, false));
    // A zero rate given here does take effect, unlike the zeros passed to `startEncode`, which
    // keep the current rate. Setting a real rate afterwards makes the same stage usable again.
    stage->setBitrate(0, 0);
    EXPECT_FALSE(stage->encode(movingPicture(64, 64, 0), 2, false));  // no encoder without a rate
    stage->setBitrate(2'500'000, 0);
    EXPECT_TRUE(stage->encode(movingPicture(64, 64, 0), 3, false));
    EXPECT_EQ(stage->statisticsValues()["targetBitrate"], 2'500'000.0);
}

// An owner lets go of its callback while a frame waits in the per-frame hook: the frame goes
// to whatever callback is set once the hook returns, never to the one let go.
TEST(DuvoVideoEncoder, ACallbackLetGoIsNotCalledByTheFrameInTheHook) {
    // The first inbox tells the test that the frame has reached the hook; the second keeps it
    // there until the test lets it go on. This works because `encode` returns without waiting for
    // the hook.
    Inbox<int> hookEntered, hookReleased;
    EncoderCounters::setOnFrame([&](const EncoderCounters::Frame&) {
        hookEntered.put(1);
        hookReleased.waitFor(any);
    });
    // A failed ASSERT returns from the test early, and the hook refers to locals of the test, so
    // clearing it is left to a destructor.
    struct HookCleared {
        Inbox<int>& released;
        ~HookCleared() {
            released.put(1);
            EncoderCounters::setOnFrame(nullptr);
        }
    } clearHook{hookReleased};

    auto stage = DuvoVideoEncoder::make();
    std::atomic<bool> letGo{false};
    std::atomic<int> callsAfterLettingGo{0};
    stage->setCallback([&](const DuvoVideoEncoder::EncodedImage&) {
        if (letGo) callsAfterLettingGo += 1;
    });
    ASSERT_TRUE(stage->encode(movingPicture(320, 180, 0), 1, false));
    ASSERT_TRUE(hookEntered.waitFor(any));
    Images images;
    stage->setCallback(images.callback());
    // Set only once `setCallback` has returned: a call to the old callback before that moment is
    // allowed, one after it is counted as an error.
    letGo = true;
    hookReleased.put(1);
    stage->flush();
    EXPECT_EQ(callsAfterLettingGo.load(), 0);
    // The frame was taken while the old callback was set, yet it must reach the new one: the
    // callback is chosen after the hook, not when `encode` is called.
    EXPECT_EQ(images.list.size(), 1u);

    // A callback may let go of itself from inside its own call without waiting on itself.
    int selfCalls = 0;
    stage->setCallback([&](const DuvoVideoEncoder::EncodedImage&) {
        selfCalls += 1;
        stage->setCallback(nullptr);
    });
    // The first frame's call removes the callback, so the second frame finds none and the count
    // stays at 1. If `setCallback` waited for the running call here, the first flush would hang.
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(stage->encode(movingPicture(320, 180, i + 1), i + 2, false));
        stage->flush();
    }
    EXPECT_EQ(selfCalls, 1);
}

// setCallback returns only once a call of the old callback in progress has returned: after it,
// the owner may free what that callback points to.
TEST(DuvoVideoEncoder, LettingGoWaitsForTheCallInProgress) {
    auto stage = DuvoVideoEncoder::make();
    Inbox<int> called, released, letGoReturned;
    std::atomic<bool> callReturned{false};
    stage->setCallback([&](const DuvoVideoEncoder::EncodedImage&) {
        called.put(1);
        released.waitFor(any);
        callReturned = true;
    });
    ASSERT_TRUE(stage->encode(movingPicture(320, 180, 0), 1, false));
    // The old callback is now certain to be running and held, which is the state `setCallback` has
    // to meet.
    ASSERT_TRUE(called.waitFor(any));

    std::atomic<bool> callReturnedFirst{false};
    // `setCallback` should block here, so it needs a thread of its own: this one must stay free to
    // release the held call. The flag is copied right after the return, recording whether the call
    // had finished by then.
    std::thread owner([&] {
        stage->setCallback(nullptr);
        callReturnedFirst = callReturned.load();
        letGoReturned.put(1);
    });
    // Time enough for a setCallback that does not wait to return while the call is held.
    letGoReturned.waitFor(any, std::chrono::milliseconds(200));
    // The timed wait above is expected to run out, and its result is ignored: the verdict comes
    // from the flag the owner thread copied.
    released.put(1);
    owner.join();
    stage->flush();
    EXPECT_TRUE(callReturnedFirst.load());
}

// `report` is called directly, without an encoder, and runs the hook before it returns. The third
// report meets no hook, so both counts stay at 1.
TEST(EncoderCounters, HookCanBeReplacedAndCleared) {
    int first = 0, second = 0;
    EncoderCounters::setOnFrame([&](const EncoderCounters::Frame&) { ++first; });
    EncoderCounters::report({});
    EncoderCounters::setOnFrame([&](const EncoderCounters::Frame&) { ++second; });
    EncoderCounters::report({});
    EncoderCounters::setOnFrame(nullptr);
    EncoderCounters::report({});
    EXPECT_EQ(first, 1);
    EXPECT_EQ(second, 1);
    EXPECT_FALSE(EncoderCounters::onFrame());
}

// The byte values 1 to 4 serve as labels for the reports. Report 3 must still reach the first hook
// after the second is cleared, while report 4 reaches neither, leaving {1, 3} and {2}.
TEST(EncoderCounters, EachSourceHookSeesOnlyItsOwnFramesAndIsClearedAlone) {
    auto first = DuvoVideoEncoder::make(), second = DuvoVideoEncoder::make();
    ASSERT_NE(first->source(), 0u);
    ASSERT_NE(first->source(), second->source());
    std::vector<std::int64_t> atFirst, atSecond;
    EncoderCounters::setOnFrame(first->source(), [&](const EncoderCounters::Frame& frame) { atFirst.push_back(frame.bytes); });
    EncoderCounters::setOnFrame(second->source(), [&](const EncoderCounters::Frame& frame) { atSecond.push_back(frame.bytes); });
    EncoderCounters::report({.bytes = 1, .source = first->source()});
    EncoderCounters::report({.bytes = 2, .source = second->source()});
    EncoderCounters::setOnFrame(second->source(), nullptr);
    EncoderCounters::report({.bytes = 3, .source = first->source()});
    EncoderCounters::report({.bytes = 4, .source = second->source()});
    EncoderCounters::setOnFrame(first->source(), nullptr);
    EXPECT_EQ(atFirst, (std::vector<std::int64_t>{1, 3}));
    EXPECT_EQ(atSecond, (std::vector<std::int64_t>{2}));
    EXPECT_FALSE(EncoderCounters::onFrame(first->source()));
}

TEST(DuvoVideoEncoder, ReportedFramesNameTheirStageAndSharpRefreshMark) {
    auto stage = DuvoVideoEncoder::make();
    std::mutex lock;
    std::vector<EncoderCounters::Frame> hooked;
    // The hook runs on another thread than the test, hence the lock around the list.
    EncoderCounters::setOnFrame(stage->source(), [&](const EncoderCounters::Frame& frame) {
        std::lock_guard guard(lock);
        hooked.push_back(frame);
    });
    stage->setCallback([](const DuvoVideoEncoder::EncodedImage&) {});
    VideoFrame plain = movingPicture(320, 180, 0), sharp = movingPicture(320, 180, 1);
    sharp.sharpRefresh = true;
    // The plain frame is requested as a key frame and the sharp one is not, so the reported mark
    // must follow the frame's own field and not the key frame request.
    ASSERT_TRUE(stage->encode(plain, 1'000'000, true));
    stage->flush();
    ASSERT_TRUE(stage->encode(sharp, 2'000'000, false));
    stage->flush();
    EncoderCounters::setOnFrame(stage->source(), nullptr);
    std::lock_guard guard(lock);
    ASSERT_EQ(hooked.size(), 2u);
    EXPECT_EQ(hooked[0].source, stage->source());
    EXPECT_FALSE(hooked[0].sharpRefresh);
    EXPECT_TRUE(hooked[1].sharpRefresh);
}

}  // namespace
}  // namespace duvo
