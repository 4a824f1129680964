#include "DuvoPlatform/Video/FrameSink.h"

#include "TestSupport.h"
#include "Waiting.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

namespace duvo {
namespace {

using fixtures::Inbox;

// A frame whose luma plane holds `mark` everywhere, so a test can tell frames apart.
YuvFrame frame(int width, int height, std::uint8_t mark = 16) {
    YuvFrame picture = YuvFrame::make(width, height);
    std::memset(picture.planes[0], mark, std::size_t(picture.strides[0]) * height);
    std::memset(picture.planes[1], 128, std::size_t(picture.strides[1]) * picture.chromaHeight());
    std::memset(picture.planes[2], 128, std::size_t(picture.strides[2]) * picture.chromaHeight());
    return picture;
}

std::uint8_t markOf(const YuvFrame& picture) { return picture.planes[0][0]; }

// A sink with its callbacks recorded; the shown callback can be held shut, which holds the
// frames queue inside a drain.
struct Recorder {
    std::shared_ptr<FrameSink> sink;
    Inbox<FrameSink::Size> resizes;
    Inbox<std::uint8_t> shown;
    Inbox<int> presented;
    Inbox<int> gate;
    std::atomic<bool> holding{false};

    explicit Recorder(double pointWidth) : sink(FrameSink::make(pointWidth)) {
        sink->onResize = [this](FrameSink::Size size) { resizes.put(size); };
        sink->onShown = [this](const YuvFrame& picture) {
            shown.put(markOf(picture));
            if (holding) gate.waitFor([](const auto& all) { return !all.empty(); });
        };
        sink->onPresented = [this] { presented.put(1); };
    }
    // The callbacks point into this recorder: a drain still running holds the sink, so wait
    // for it to let go before the inboxes go.
    ~Recorder() {
        gate.put(1);
        if (!sink) return;
        test::runUntil([&] { return sink.use_count() == 1; });
        sink.reset();
    }

    bool waitShown(std::size_t count) {
        return test::runUntil([&] { return shown.values().size() >= count; });
    }
};

TEST(FrameSink, ScaleComesFromTheFirstFrameAndStaysForLaterSizes) {
    struct Row {
        double pointWidth;
        int firstWidth;
        double scale;
        int laterWidth;
        double laterPoints;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const Row rows[] = {
        {1440, 2880, 2, 2000, 1000},  // Retina picture, then a narrower one at the same scale
        {1440, 700, 1, 1000, 1000},   // narrower than half: never below 1
        {1000, 1500, 2, 1500, 750},   // exactly 1.5 times: halves round up
        {0, 800, 1, 600, 600},        // a width of 0 from the host would divide by zero
        {-20, 800, 1, 600, 600},
        {nan, 800, 1, 600, 600},
        {std::numeric_limits<double>::infinity(), 800, 1, 600, 600},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(::testing::Message() << "point width " << row.pointWidth << ", first frame " << row.firstWidth);
        Recorder recorder(row.pointWidth);
        recorder.sink->submit(frame(row.firstWidth, 100));
        ASSERT_TRUE(recorder.waitShown(1));
        recorder.sink->submit(frame(row.laterWidth, 120));
        ASSERT_TRUE(recorder.waitShown(2));
        EXPECT_EQ(recorder.sink->scale(), row.scale);
        auto sizes = recorder.resizes.values();
        ASSERT_EQ(sizes.size(), 2u);
        EXPECT_DOUBLE_EQ(sizes[0].width, row.firstWidth / row.scale);
        EXPECT_DOUBLE_EQ(sizes[1].width, row.laterPoints);
        EXPECT_DOUBLE_EQ(recorder.sink->layer().bounds.width, row.laterPoints);
    }
}

TEST(FrameSink, OnlyTheNewestWaitingFrameIsShown) {
    Recorder recorder(100);
    recorder.holding = true;
    recorder.sink->submit(frame(100, 50, 1));
    ASSERT_TRUE(recorder.waitShown(1));  // the queue now waits inside the first drain
    for (std::uint8_t mark : {2, 3, 4}) recorder.sink->submit(frame(100, 50, mark));
    recorder.holding = false;
    recorder.gate.put(1);
    ASSERT_TRUE(recorder.waitShown(2));
    test::runFor(std::chrono::milliseconds(50));
    EXPECT_EQ(recorder.shown.values(), (std::vector<std::uint8_t>{1, 4}));
    EXPECT_EQ(recorder.sink->replaced(), 2);
    EXPECT_EQ(markOf(*recorder.sink->latest()), 4);
}

TEST(FrameSink, AFrameOfTheSameSizeNeverWaitsForTheMainThread) {
    Recorder recorder(100);
    recorder.sink->submit(frame(100, 50, 1));
    ASSERT_TRUE(recorder.waitShown(1));
    // No event loop runs from here on: a drain that needed the main thread would hang.
    recorder.sink->submit(frame(100, 50, 2));
    ASSERT_TRUE(recorder.presented.waitFor([](const auto& all) { return all.size() == 2; }));
    EXPECT_EQ(recorder.shown.values().size(), 2u);
    EXPECT_EQ(recorder.resizes.values().size(), 1u);
}

TEST(FrameSink, KeepsTheLastThreeShownFrames) {
    Recorder recorder(100);
    for (std::uint8_t mark = 1; mark <= 5; ++mark) {
        recorder.sink->submit(frame(100, 50, mark));
        ASSERT_TRUE(recorder.waitShown(mark));
    }
    std::vector<std::uint8_t> marks;
    for (const auto& picture : recorder.sink->shown()) marks.push_back(markOf(picture));
    EXPECT_EQ(marks, (std::vector<std::uint8_t>{3, 4, 5}));
}

TEST(FrameSink, StopDropsTheWaitingFrameAndKeepsThePicture) {
    Recorder recorder(100);
    recorder.holding = true;
    recorder.sink->submit(frame(100, 50, 1));
    ASSERT_TRUE(recorder.waitShown(1));
    recorder.sink->submit(frame(100, 50, 2));
    recorder.sink->stop();
    recorder.holding = false;
    recorder.gate.put(1);
    test::runFor(std::chrono::milliseconds(100));
    EXPECT_EQ(recorder.shown.values(), (std::vector<std::uint8_t>{1}));
    EXPECT_EQ(markOf(*recorder.sink->latest()), 1);
    EXPECT_EQ(markOf(recorder.sink->layer().picture), 1);
    EXPECT_TRUE(recorder.sink->shown().empty());

    // A stopped sink shows frames again.
    recorder.sink->submit(frame(100, 50, 3));
    ASSERT_TRUE(recorder.waitShown(2));
    EXPECT_EQ(markOf(*recorder.sink->latest()), 3);
}

TEST(FrameSink, ABrokenFrameCountsAsFailedAndCallsNothing) {
    Recorder recorder(100);
    YuvFrame broken = frame(100, 50);
    broken.planes[2] = nullptr;
    YuvFrame narrowRows = frame(100, 50);
    narrowRows.strides[0] = 10;
    recorder.sink->submit(broken);
    test::runUntil([&] { return recorder.sink->failed() == 1; });
    recorder.sink->submit(narrowRows);
    test::runUntil([&] { return recorder.sink->failed() == 2; });
    test::runFor(std::chrono::milliseconds(50));
    EXPECT_EQ(recorder.sink->failed(), 2);
    EXPECT_TRUE(recorder.shown.values().empty());
    EXPECT_TRUE(recorder.presented.values().empty());
    EXPECT_TRUE(recorder.resizes.values().empty());
    EXPECT_FALSE(recorder.sink->latest());
}

TEST(FrameSink, WithAViewPresentationFollowsItsSwaps) {
    Recorder recorder(100);
    recorder.sink->attachView();
    recorder.sink->submit(frame(100, 50, 1));
    ASSERT_TRUE(recorder.waitShown(1));
    test::runFor(std::chrono::milliseconds(30));
    EXPECT_TRUE(recorder.presented.values().empty());
    auto number = recorder.sink->layer().number;
    recorder.sink->presented(number);
    recorder.sink->presented(number);  // the same picture swapped again is not new
    ASSERT_TRUE(recorder.presented.waitFor([](const auto& all) { return !all.empty(); }));
    test::runFor(std::chrono::milliseconds(30));
    EXPECT_EQ(recorder.presented.values().size(), 1u);
}

TEST(FrameSink, GoingAwayWhileADrainWaitsForTheMainThreadDoesNotHang) {
    auto recorder = std::make_unique<Recorder>(100);
    recorder->sink->submit(frame(100, 50, 1));
    // The drain now waits for the main thread, which never runs here.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    recorder->sink.reset();
    // The drain still holds the sink and finishes once the main thread turns, its last word
    // being the picture presented; the recorder its callbacks write into stays until then.
    ASSERT_TRUE(test::runUntil([&] { return !recorder->presented.values().empty(); }));
    recorder.reset();
}

}  // namespace
}  // namespace duvo
