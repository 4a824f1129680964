#include "DuvoPlatform/Capture/ChangeGrid.h"
#include "DuvoPlatform/Support/EventLog.h"
#include "DuvoPlatform/Capture/WindowCapture.h"
#include "DuvoPlatform/Capture/WindowSound.h"
#include "TestSupport.h"
#include "Waiting.h"
// Xlib's macros (None, Bool, Status) must come after every Qt header.
#include "FixtureWindow.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <thread>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace duvo;
using duvo::fixtures::FixtureWindow;
using duvo::fixtures::Inbox;

namespace {

struct Delivered {
    VideoFrame frame;
    bool sharpRefresh = false;
};

// The blue, green and red of a picture's centre pixel as 0xRRGGBB.
unsigned long centre(const VideoFrame& frame) {
    const std::uint8_t* pixel = frame.row(frame.height / 2) + std::size_t(frame.width / 2) * 4;
    return static_cast<unsigned long>(pixel[2]) << 16 | static_cast<unsigned long>(pixel[1]) << 8 | pixel[0];
}

class WindowCaptureTest : public ::testing::Test {
protected:
    void startCapture(FixtureWindow& window, double sharpRefreshAfter = 30) {
        capture = WindowCapture::make();
        capture->sharpRefreshAfter = sharpRefreshAfter;
        capture->onFrame = [this](const VideoFrame& frame, double, double, bool sharp) { frames.put({frame, sharp}); };
        capture->onWindowGone = [this] { gone += 1; };
        capture->start(window.id(), 60, false);
    }

    bool waitForColour(unsigned long colour) {
        return frames.waitFor([&](const auto& all) { return !all.empty() && centre(all.back().frame) == colour; });
    }

    std::shared_ptr<WindowCapture> capture;
    Inbox<Delivered> frames;
    std::atomic<int> gone{0};
};

}  // namespace

TEST_F(WindowCaptureTest, DeliversTheWindowsPixelsAtItsSize) {
    FixtureWindow window(320, 200);
    window.fill(0x3366CC);
    startCapture(window);
    ASSERT_TRUE(waitForColour(0x3366CC));
    window.fill(0xCC3300);
    ASSERT_TRUE(waitForColour(0xCC3300));
    auto last = frames.values().back();
    EXPECT_EQ(last.frame.width, 320);
    EXPECT_EQ(last.frame.height, 200);
    EXPECT_FALSE(last.sharpRefresh);
    EXPECT_EQ(capture->size(), (WindowCapture::Size{320, 200}));
    EXPECT_GE(capture->counts().kept, 2);
}

TEST_F(WindowCaptureTest, SeesTheWindowThroughAWindowCoveringIt) {
    FixtureWindow window(300, 300);
    window.fill(0x00AA00);
    startCapture(window);
    ASSERT_TRUE(waitForColour(0x00AA00));
    FixtureWindow cover(400, 400);
    cover.fill(0xFF0000);
    window.fill(0x0000AA);
    ASSERT_TRUE(waitForColour(0x0000AA));
}

TEST_F(WindowCaptureTest, CountsARedrawOfTheSamePixelsAsUnchangedAndPassesNothingOn) {
    FixtureWindow window(200, 120);
    window.fill(0x808080);
    startCapture(window);
    ASSERT_TRUE(waitForColour(0x808080));
    auto before = capture->counts();
    auto delivered = frames.values().size();
    for (int i = 0; i < 5; ++i) {
        window.fill(0x808080);
        std::this_thread::sleep_for(std::chrono::milliseconds(40));
    }
    // A different picture afterwards proves the redraws were looked at before it.
    window.fill(0x101010);
    ASSERT_TRUE(waitForColour(0x101010));
    auto after = capture->counts();
    EXPECT_GE(after.unchanged - before.unchanged, 1);
    EXPECT_EQ(after.kept - before.kept, 1);
    EXPECT_EQ(frames.values().size(), delivered + 1);
}

TEST_F(WindowCaptureTest, FollowsAResizeAndIgnoresAMove) {
    FixtureWindow window(300, 200);
    window.fill(0x224466);
    startCapture(window);
    ASSERT_TRUE(waitForColour(0x224466));
    window.move(50, 60);
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    EXPECT_EQ(capture->moves(), 0);

    window.resize(480, 260);
    window.fill(0x664422);
    ASSERT_TRUE(frames.waitFor([](const auto& all) {
        return !all.empty() && all.back().frame.width == 480 && all.back().frame.height == 260 && centre(all.back().frame) == 0x664422;
    }));
    EXPECT_EQ(capture->size(), (WindowCapture::Size{480, 260}));
    EXPECT_EQ(capture->moves(), 1);
    // The first frame of the new size counts as a large change.
    EXPECT_GE(capture->counts().large, 2);
}

TEST_F(WindowCaptureTest, ReportsAClosedWindowOnce) {
    FixtureWindow window(200, 200);
    window.fill(0x123456);
    startCapture(window);
    ASSERT_TRUE(waitForColour(0x123456));
    window.close();
    ASSERT_TRUE(test::runUntil([&] { return gone.load() > 0; }, std::chrono::seconds(2)));
    std::this_thread::sleep_for(std::chrono::milliseconds(350));
    EXPECT_EQ(gone.load(), 1);
}

TEST_F(WindowCaptureTest, AnUnmappedWindowGivesNoFramesAndIsNotGone) {
    FixtureWindow window(200, 200);
    window.fill(0x445566);
    startCapture(window);
    ASSERT_TRUE(waitForColour(0x445566));
    window.unmap();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    auto delivered = frames.values().size();
    window.fill(0x665544);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(frames.values().size(), delivered);
    EXPECT_EQ(gone.load(), 0);
}

TEST_F(WindowCaptureTest, SendsTheSettledPictureAgainAsASharpRefresh) {
    FixtureWindow window(160, 160);
    window.fill(0x0A0B0C);
    startCapture(window, 0.15);
    ASSERT_TRUE(frames.waitFor([](const auto& all) { return !all.empty() && all.back().sharpRefresh; }));
    auto all = frames.values();
    EXPECT_EQ(all.back().frame.pixels, all[all.size() - 2].frame.pixels);
    EXPECT_TRUE(all.back().frame.sharpRefresh);

    capture->resend();
    ASSERT_TRUE(frames.waitFor([&](const auto& now) { return now.size() == all.size() + 1; }));
    EXPECT_TRUE(frames.values().back().sharpRefresh);
}

TEST_F(WindowCaptureTest, NothingIsCalledAfterStop) {
    FixtureWindow window(160, 160);
    window.fill(0x777777);
    startCapture(window, 0.05);
    ASSERT_TRUE(waitForColour(0x777777));
    capture->stop();
    auto delivered = frames.values().size();
    window.fill(0x999999);
    window.close();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(frames.values().size(), delivered);
    EXPECT_EQ(gone.load(), 0);
    capture->stop();
    capture->resend();
}

TEST(WindowCaptureStart, RefusesAWindowThatDoesNotExist) {
    auto capture = WindowCapture::make();
    EXPECT_THROW(capture->start(0x7FFFFFF0, 60, false), WindowCapture::Error);
}

TEST(ChangeGrid, SharesOfChangedSamples) {
    struct Case {
        int changedSamples;
        int difference;
        double share;
    };
    // 80 x 80 pixels give 10 x 10 = 100 samples.
    const Case cases[] = {{0, 0, 0.0}, {10, 3, 0.10}, {9, 3, 0.09}, {50, 2, 0.0}, {50, 200, 0.5}};
    for (const auto& c : cases) {
        VideoFrame first = VideoFrame::make(80, 80);
        VideoFrame second = VideoFrame::make(80, 80);
        for (int i = 0; i < c.changedSamples; ++i) second.row((i / 10) * 8)[(i % 10) * 8 * 4] = std::uint8_t(c.difference);
        ChangeGrid grid;
        EXPECT_EQ(grid.changedShare(first), 1.0);
        EXPECT_DOUBLE_EQ(grid.changedShare(second), c.share) << c.changedSamples << " samples by " << c.difference;
    }
}

TEST(ChangeGrid, APictureOfAnotherSizeCountsAsWhollyChanged) {
    ChangeGrid grid;
    grid.changedShare(VideoFrame::make(80, 80));
    EXPECT_EQ(grid.changedShare(VideoFrame::make(88, 80)), 1.0);
}

TEST(IdenticalPictures, ComparesOnlyTheBytesInsideEachRow) {
    VideoFrame a = VideoFrame::make(4, 2);
    VideoFrame padded;
    padded.width = 4;
    padded.height = 2;
    padded.bytesPerRow = 32;
    padded.pixels = std::shared_ptr<std::uint8_t[]>(new std::uint8_t[64]());
    padded.row(0)[20] = 9;  // past the row's 16 bytes: not compared
    EXPECT_TRUE(identical(a, padded));
    padded.row(1)[15] = 1;
    EXPECT_FALSE(identical(a, padded));
    EXPECT_FALSE(identical(a, VideoFrame::make(4, 3)));
}

// The window's application plays a tone through PulseAudio (pacat, named as the window's
// process); the capture hands out that sound.
TEST(WindowCaptureSound, HandsOutTheSoundOfTheWindowsProcess) {
    std::string tone = ::testing::TempDir() + "duvo-tone.raw";
    {
        FILE* file = std::fopen(tone.c_str(), "wb");
        ASSERT_NE(file, nullptr);
        for (int i = 0; i < 48000 * 4; ++i) {
            float sample = 0.5f * float(std::sin(2 * M_PI * 440 * i / 48000.0));
            float pair[2] = {sample, sample};
            std::fwrite(pair, sizeof pair, 1, file);
        }
        std::fclose(file);
    }
    pid_t player = fork();
    ASSERT_GE(player, 0);
    if (player == 0) {
        execlp("pacat", "pacat", "--playback", "--raw", "--format=float32le", "--rate=48000", "--channels=2", tone.c_str(),
               static_cast<char*>(nullptr));
        _exit(127);
    }
    FixtureWindow window(120, 120, player);
    window.fill(0x000000);
    Inbox<float> loudest;
    auto capture = WindowCapture::make();
    capture->onAudio = [&](const WindowCapture::Sound& sound) {
        float peak = 0;
        for (float sample : sound.samples) peak = std::max(peak, std::abs(sample));
        loudest.put(peak);
    };
    capture->start(window.id(), 60, true);
    EXPECT_TRUE(capture->audio());
    EXPECT_TRUE(loudest.waitFor([](const auto& all) { return !all.empty() && all.back() > 0.3f; }, std::chrono::seconds(5)));
    capture->stop();
    kill(player, SIGTERM);
    waitpid(player, nullptr, 0);
    std::remove(tone.c_str());
}

TEST(WindowCaptureSound, AWindowThatNamesNoProcessIsLoggedUnderCapture) {
    std::vector<std::pair<std::string, std::string>> logged;
    std::mutex lock;
    EventLog::setObserver([&](std::string_view category, std::string_view message) {
        std::lock_guard guard(lock);
        logged.emplace_back(category, message);
    });
    EXPECT_EQ(WindowSound::startWithRetries(std::nullopt, [](const WindowCapture::Sound&) {}), nullptr);
    EventLog::setObserver({});
    std::lock_guard guard(lock);
    EXPECT_EQ(logged, (std::vector<std::pair<std::string, std::string>>{
                          {"capture", "the window names no process; its sound is not captured"}}));
}
