#include "DuvoPlatform/Capture/ChangeGrid.h"
#include "DuvoPlatform/Support/EventLog.h"
#include "DuvoPlatform/Capture/WindowCapture.h"
#include "DuvoPlatform/Capture/WindowSound.h"
#include "TestSupport.h"
#include "Waiting.h"
// Xlib's macros (None, Bool, Status) must come after every Qt header.
#include "FixtureWindow.h"
#include "PrivateXServer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <vector>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <utility>
#include <thread>

#include <signal.h>
#include <sys/resource.h>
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

// Threads of this process whose name starts as the capture's does (the kernel keeps 15 bytes).
int captureThreads() {
    int count = 0;
    DIR* tasks = opendir("/proc/self/task");
    if (!tasks) return -1;
    while (dirent* entry = readdir(tasks)) {
        if (entry->d_name[0] == '.') continue;
        std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
        std::string name;
        std::getline(comm, name);
        if (name.rfind("com.fenwarik.du", 0) == 0) count += 1;
    }
    closedir(tasks);
    return count;
}

// An X server of our own inside the test environment, of a depth the shared one lacks; the
// process's DISPLAY names it while it lives.
class OtherXServer {
public:
    explicit OtherXServer(int depth) : server_("320x240x" + std::to_string(depth)) {
        if (const char* display = std::getenv("DISPLAY")) previous_ = display;
        if (server_.running()) setenv("DISPLAY", server_.display().c_str(), 1);
    }

    ~OtherXServer() {
        if (previous_) setenv("DISPLAY", previous_->c_str(), 1);
    }

    bool running() const { return server_.running(); }

private:
    std::optional<std::string> previous_;
    test::PrivateXServer server_;
};

// An override-redirect window, as a toolkit's menu, combo list or tooltip, filled with one
// colour at a place of the screen and naming a process as its own (_NET_WM_PID).
class PopupWindow {
public:
    PopupWindow(int x, int y, int width, int height, unsigned long colour, unsigned long process) {
        display_ = XOpenDisplay(nullptr);
        if (!display_) throw std::runtime_error("no X display");
        XSetWindowAttributes attributes{};
        attributes.override_redirect = 1;
        attributes.background_pixel = colour;
        window_ = XCreateWindow(display_, DefaultRootWindow(display_), x, y, unsigned(width), unsigned(height), 0,
                                CopyFromParent, InputOutput, CopyFromParent, CWOverrideRedirect | CWBackPixel, &attributes);
        XChangeProperty(display_, window_, XInternAtom(display_, "_NET_WM_PID", 0), XA_CARDINAL, 32, PropModeReplace,
                        reinterpret_cast<unsigned char*>(&process), 1);
        XMapRaised(display_, window_);
        XSync(display_, 0);
    }
    ~PopupWindow() { XCloseDisplay(display_); }

    void unmap() {
        XUnmapWindow(display_, window_);
        XSync(display_, 0);
    }

private:
    Display* display_ = nullptr;
    Window window_ = 0;
};

// Where a window's top-left corner is on the screen.
std::pair<int, int> placeOf(std::uint32_t window) {
    Display* display = XOpenDisplay(nullptr);
    int x = 0, y = 0;
    Window child = 0;
    XTranslateCoordinates(display, window, DefaultRootWindow(display), 0, 0, &x, &y, &child);
    XCloseDisplay(display);
    return {x, y};
}

class WindowCaptureTest : public ::testing::Test {
protected:
    void startCapture(FixtureWindow& window, double sharpRefreshAfter = 30) {
        capture = WindowCapture::make();
        capture->sharpRefreshAfter = sharpRefreshAfter;
        capture->onFrame = [this](const VideoFrame& frame, double, double, bool sharp) { frames.put({frame, sharp}); };
        capture->onWindowGone = [this] { gone += 1; };
        capture->onOutsidePopups = [this](const std::vector<WindowCapture::OutsidePopup>& popups) { outside.put(popups); };
        capture->start(window.id(), 60, false);
    }

    bool waitForColour(unsigned long colour) {
        return frames.waitFor([&](const auto& all) { return !all.empty() && centre(all.back().frame) == colour; });
    }

    Inbox<Delivered> frames;
    std::atomic<int> gone{0};
    Inbox<std::vector<WindowCapture::OutsidePopup>> outside;
    // Last, so that it is stopped before what its callbacks write to is destroyed.
    std::shared_ptr<WindowCapture> capture;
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

// The application's own popups show in the picture where they cover the window, the part
// beyond the window's edge cut off, until they close; one reaching outside is passed on whole
// beside the picture, and an empty list once it closes. Another program's popup never shows.
TEST_F(WindowCaptureTest, LaysTheApplicationsOwnPopupsOverThePicturePassesOnThoseReachingOutsideAndNoOthers) {
    using Outside = std::vector<WindowCapture::OutsidePopup>;
    FixtureWindow window(300, 200);
    window.fill(0x22AA66);
    startCapture(window);
    ASSERT_TRUE(waitForColour(0x22AA66));
    const auto [x, y] = placeOf(window.id());
    {
        PopupWindow other(x + 130, y + 80, 300, 40, 0xCC2299, static_cast<unsigned long>(getpid()) + 1);
        window.fill(0x3366CC);
        ASSERT_TRUE(waitForColour(0x3366CC));
    }
    EXPECT_TRUE(outside.values().empty());
    PopupWindow own(x + 130, y + 80, 300, 40, 0xCC2299, static_cast<unsigned long>(getpid()));
    ASSERT_TRUE(waitForColour(0xCC2299));
    const VideoFrame shown = frames.values().back().frame;
    EXPECT_EQ(shown.width, 300);
    EXPECT_EQ(shown.height, 200);
    ASSERT_TRUE(outside.waitFor([](const auto& all) { return !all.empty() && !all.back().empty(); }));
    const Outside passed = outside.values().back();
    ASSERT_EQ(passed.size(), 1u);
    EXPECT_EQ((std::vector<int>{passed[0].x, passed[0].y, passed[0].width, passed[0].height}),
              (std::vector<int>{130, 80, 300, 40}));
    ASSERT_EQ(passed[0].pixels.size(), 300u * 40 * 4);
    // Blue first, then green, red and an opaque alpha, at both ends of the popup.
    for (const std::size_t at : {std::size_t(0), passed[0].pixels.size() - 4}) {
        const auto* pixel = passed[0].pixels.data() + at;
        EXPECT_EQ((std::vector<int>{pixel[0], pixel[1], pixel[2], pixel[3]}), (std::vector<int>{0x99, 0x22, 0xCC, 0xFF}));
    }
    own.unmap();
    ASSERT_TRUE(waitForColour(0x3366CC));
    ASSERT_TRUE(outside.waitFor([](const auto& all) { return !all.empty() && all.back().empty(); }));
}

TEST_F(WindowCaptureTest, CountsARedrawOfTheSamePixelsAsUnchangedAndPassesNothingOn) {
    FixtureWindow window(200, 120);
    window.fill(0x808080);
    startCapture(window);
    ASSERT_TRUE(waitForColour(0x808080));
    auto before = capture->counts();
    auto delivered = frames.values().size();
    for (int i = 0; i < 5; ++i) window.fill(0x808080);
    // The redraws are looked at (a busy capture may take them all in one look) before a
    // different picture, which proves nothing was passed on for them.
    ASSERT_TRUE(test::runUntil([&] { return capture->counts().unchanged > before.unchanged; }));
    window.fill(0x101010);
    ASSERT_TRUE(waitForColour(0x101010));
    auto after = capture->counts();
    EXPECT_EQ(after.kept - before.kept, 1);
    EXPECT_EQ(frames.values().size(), delivered + 1);
}

TEST_F(WindowCaptureTest, NumbersEachPictureAndNamesTheRowsThatChanged) {
    FixtureWindow window(200, 120);
    window.fill(0x808080);
    startCapture(window);
    ASSERT_TRUE(waitForColour(0x808080));
    window.fill(0, 55, 200, 10, 0x204060);
    ASSERT_TRUE(waitForColour(0x204060));
    auto all = frames.values();
    ASSERT_GE(all.size(), 2u);
    const VideoFrame& before = all[all.size() - 2].frame;
    const VideoFrame& after = all.back().frame;
    EXPECT_NE(before.sequence, 0u);
    EXPECT_GT(after.sequence, before.sequence);
    EXPECT_EQ(after.changedSince, before.sequence);
    EXPECT_EQ(after.changedTop, 55);
    EXPECT_EQ(after.changedBottom, 65);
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
    ASSERT_TRUE(test::runUntil([&] { return gone.load() > 0; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(350));
    EXPECT_EQ(gone.load(), 1);
}

// The process of a window whose sound is wanted: the window may close first, and its
// BadWindow, which Xlib's default handler answers by ending the process, is only an answer
// of none.
TEST(WindowSoundOwner, IsTheWindowsProcessAndNoneOnceTheWindowIsGone) {
    std::uint32_t id = 0;
    {
        FixtureWindow window(60, 40, 4242);
        id = window.id();
        EXPECT_EQ(WindowSound::processOf(id), 4242);
    }
    EXPECT_EQ(WindowSound::processOf(id), std::nullopt);
    EXPECT_EQ(WindowSound::processOf(0x7FFFFF0), std::nullopt);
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

// An owner ends the capture from inside its own callbacks: a session ends on onWindowGone, or
// on a frame. The capture thread cannot wait for itself; it must end all the same, and nothing
// may be called after the end.
TEST(WindowCaptureEnd, CanBeStoppedOrDroppedFromInsideItsOwnCallbacks) {
    enum class Trigger { frame, windowGone };
    enum class End { stop, drop };
    struct Case {
        Trigger trigger;
        End end;
    };
    const Case cases[] = {
        {Trigger::frame, End::stop}, {Trigger::windowGone, End::stop},
        {Trigger::frame, End::drop}, {Trigger::windowGone, End::drop},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.trigger == Trigger::frame ? "frame" : "window gone") +
                     (c.end == End::stop ? ", stop" : ", drop"));
        const int threadsBefore = captureThreads();
        FixtureWindow window(160, 120);
        window.fill(0x202020);
        const unsigned long endingColour = 0x4080C0;

        // The test's reference; handed to `slot` for the drop, for the callback to let go.
        auto capture = WindowCapture::make();
        std::mutex lock;
        std::shared_ptr<WindowCapture> slot;
        WindowCapture* self = capture.get();
        Inbox<int> calls;
        std::atomic<bool> armed{false};
        auto end = [&, self] {
            if (c.end == End::stop) {
                self->stop();
                return;
            }
            std::shared_ptr<WindowCapture> last;
            {
                std::lock_guard guard(lock);
                last = std::move(slot);
            }
            last.reset();
        };
        capture->onFrame = [&, end](const VideoFrame& frame, double, double, bool) {
            calls.put(1);
            if (c.trigger == Trigger::frame && armed && centre(frame) == endingColour) end();
        };
        capture->onWindowGone = [&, end] {
            calls.put(2);
            if (c.trigger == Trigger::windowGone) end();
        };
        capture->start(window.id(), 60, false);
        ASSERT_TRUE(calls.waitFor([](const auto& all) { return !all.empty(); }));
        if (c.end == End::drop) {
            std::lock_guard guard(lock);
            slot = std::move(capture);
        }
        armed = true;
        if (c.trigger == Trigger::frame) {
            window.fill(endingColour);
        } else {
            window.close();
        }
        // The capture's thread ends once the callback has returned.
        ASSERT_TRUE(test::runUntil([&] { return captureThreads() == threadsBefore; }));
        auto delivered = calls.values().size();
        if (c.trigger == Trigger::frame) {
            window.fill(0x102030);
            window.close();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        EXPECT_EQ(calls.values().size(), delivered);
        if (c.end == End::stop) {
            EXPECT_GE(capture->counts().kept, 1);
            capture->stop();
        }
    }
}

// Xvfb offers 16-bit windows on a server of that depth. Their pictures cannot become frames,
// and no later look changes that: the capture ends once, with an error, and stops looking.
TEST(WindowCaptureEnd, AWindowOfSixteenBitPixelsEndsTheCaptureOnceWithAnError) {
    OtherXServer server(16);
    if (!server.running()) GTEST_SKIP() << "no Xvfb to start";
    FixtureWindow window(120, 80);
    window.fill(0xF800);
    Inbox<std::string> stops;
    std::atomic<int> frames{0};
    auto capture = WindowCapture::make();
    capture->onFrame = [&](const VideoFrame&, double, double, bool) { frames += 1; };
    capture->onStop = [&](const std::string& error) { stops.put(error); };
    capture->start(window.id(), 60, false);
    ASSERT_TRUE(stops.waitFor([](const auto& all) { return !all.empty(); }));
    window.fill(0x07E0);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(stops.values(), std::vector<std::string>{
                                  "the window's pixels are 16 bits each; only windows of 32-bit pixels can be captured"});
    EXPECT_EQ(capture->counts().other, 1);
    EXPECT_EQ(frames.load(), 0);
    capture->stop();
}

// Sanitizers reserve more address space than the limit below leaves.
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
namespace {

// In a child process: captures a small window, then leaves the address space too little room
// to map a larger picture and makes the window larger. Exits 0 when the capture ended with
// the mapping's error.
[[noreturn]] void captureWithoutRoomToMapThePicture() {
    FixtureWindow window(64, 64);
    window.fill(0x336699);
    Inbox<int> frames;
    Inbox<std::string> stops;
    auto capture = WindowCapture::make();
    capture->onFrame = [&](const VideoFrame&, double, double, bool) { frames.put(1); };
    capture->onStop = [&](const std::string& error) { stops.put(error); };
    capture->start(window.id(), 60, false);
    if (!frames.waitFor([](const auto& all) { return !all.empty(); })) _exit(2);
    // The log's own thread starts on first use; it must not be the mapping that fails.
    EventLog::flush();
    long pages = 0;
    std::ifstream("/proc/self/statm") >> pages;
    // A 1200 x 900 picture needs more than 4 MB; everything else the capture does fits in 1 MB.
    rlim_t limit = rlim_t(pages) * rlim_t(sysconf(_SC_PAGESIZE)) + (1 << 20);
    rlimit room{limit, limit};
    if (setrlimit(RLIMIT_AS, &room) != 0) _exit(3);
    window.resize(1200, 900);
    window.fill(0x996633);
    if (!stops.waitFor([](const auto& all) { return !all.empty(); }, std::chrono::seconds(5))) _exit(4);
    std::string error = stops.values().front();
    std::fprintf(stderr, "%s\n", error.c_str());
    _exit(error.find("could not be mapped") != std::string::npos ? 0 : 5);
}

}  // namespace

TEST(WindowCaptureEndDeathTest, APictureThatCannotBeMappedEndsTheCaptureWithAnError) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(captureWithoutRoomToMapThePicture(), ::testing::ExitedWithCode(0), "could not be mapped");
}
#endif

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

TEST(ChangedRows, FromTheFirstToTheLastRowThatDiffers) {
    struct Case {
        std::vector<int> changedRows;
        RowSpan span;
    };
    for (const Case& c : {Case{{}, {0, 0}}, Case{{0}, {0, 1}}, Case{{7}, {7, 8}}, Case{{2, 5}, {2, 6}},
                          Case{{0, 7}, {0, 8}}}) {
        VideoFrame a = VideoFrame::make(4, 8);
        VideoFrame b = VideoFrame::make(4, 8);
        for (int y : c.changedRows) b.row(y)[15] = 1;
        auto span = changedRows(a, b.pixels.get(), b.width, b.height, b.bytesPerRow);
        ASSERT_TRUE(span);
        EXPECT_EQ(*span, c.span) << c.changedRows.size();
    }
    VideoFrame a = VideoFrame::make(4, 8);
    EXPECT_FALSE(changedRows(a, a.pixels.get(), 4, 9, 16));
    EXPECT_FALSE(changedRows(VideoFrame{}, a.pixels.get(), 4, 8, 16));
}

// An application playing a 440 Hz tone of 4 s through PulseAudio (pacat): the process whose
// sound a window's capture records.
class TonePlayer {
public:
    TonePlayer() {
        FILE* file = std::fopen(tone.c_str(), "wb");
        EXPECT_NE(file, nullptr);
        if (!file) return;
        for (int i = 0; i < 48000 * 4; ++i) {
            float sample = 0.5f * float(std::sin(2 * M_PI * 440 * i / 48000.0));
            float pair[2] = {sample, sample};
            std::fwrite(pair, sizeof pair, 1, file);
        }
        std::fclose(file);
        process = fork();
        EXPECT_GE(process, 0);
        if (process == 0) {
            execlp("pacat", "pacat", "--playback", "--raw", "--format=float32le", "--rate=48000", "--channels=2",
                   tone.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
    }
    ~TonePlayer() {
        if (process > 0) {
            kill(process, SIGTERM);
            waitpid(process, nullptr, 0);
        }
        std::remove(tone.c_str());
    }

    // ctest runs each test as a process of its own, side by side: a name shared between them let
    // one test's player remove or rewrite the tone another's player was opening.
    const std::string tone = ::testing::TempDir() + "duvo-tone-" + std::to_string(getpid()) + ".raw";
    pid_t process = -1;
};

// The window's application plays a tone through PulseAudio (pacat, named as the window's
// process); the capture hands out that sound.
TEST(WindowCaptureSound, HandsOutTheSoundOfTheWindowsProcess) {
    TonePlayer player;
    ASSERT_GT(player.process, 0);
    FixtureWindow window(120, 120, player.process);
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
    EXPECT_TRUE(loudest.waitFor([](const auto& all) { return !all.empty() && all.back() > 0.3f; }));
    capture->stop();
}

// The sound is handed over a packet at a time (240 frames, rounded up to the sound server's
// cycle), not in fragments of several packets: the viewer's buffer is sized for packets that
// arrive one by one, and a fragment of two sends them in pairs, 10 ms apart, which its 15 ms
// floor cannot cover.
TEST(WindowCaptureSound, HandsOverAboutOnePacketAtATime) {
    TonePlayer player;
    ASSERT_GT(player.process, 0);
    Inbox<std::size_t> blocks;
    auto sound = WindowSound::start(player.process, [&](const WindowCapture::Sound& block) {
        if (block.channels > 0) blocks.put(block.samples.size() / block.channels);
    });
    ASSERT_NE(sound, nullptr);
    ASSERT_TRUE(blocks.waitFor([](const auto& all) { return all.size() >= 50; }));
    sound.reset();
    std::vector<std::size_t> sizes = blocks.values();
    std::nth_element(sizes.begin(), sizes.begin() + sizes.size() / 2, sizes.end());
    EXPECT_LE(sizes[sizes.size() / 2], 256u) << "frames in the middle block";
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
