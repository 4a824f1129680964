// The fixture application: the barcode rows it draws read back at one and two pixels per point,
// and on the test environment's X server its window's picture carries them and a click that
// XTest injects on Increment changes the counter in row 2.

#include "DuvoKit/SelfCheck/FixtureInputState.h"
#include "DuvoKit/SelfCheck/FixtureKeyState.h"
#include "DuvoKit/SelfCheck/FixtureScrollState.h"
#include "DuvoKit/SelfCheck/LatencyBarcode.h"
#include "Fixture/FixtureState.h"

// Qt before Xlib, whose macros clash with its names.
#include <QImage>
#include <QPainter>
#include <QString>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#undef None
#undef Bool
#undef Status
#undef True
#undef False
#undef Success
#include <fcntl.h>
#include <nlohmann/json.hpp>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <thread>

namespace duvo {
namespace {

using namespace std::chrono_literals;

// The fixture program in a process of its own, its standard output read for the layout.
class FixtureProcess {
public:
    // Forks and execs the fixture with its standard output on a pipe, so that line() can read the
    // layout it prints. The scale reaches Qt through QT_SCALE_FACTOR, set in the child alone, and
    // the test process keeps its own environment.
    explicit FixtureProcess(const char* scale) {
        int out[2];
        if (pipe(out) != 0) throw std::runtime_error("no pipe");
        pid_ = fork();
        if (pid_ == 0) {
            dup2(out[1], 1);
            close(out[0]);
            setenv("QT_SCALE_FACTOR", scale, 1);
            execl(DUVO_FIXTURE_PROGRAM, DUVO_FIXTURE_PROGRAM, "--print-layout", "--no-beeps", nullptr);
            // Reached only when execl fails. _exit skips the exit handlers and stdio buffers
            // copied from the test process by fork; the parent then reads end of file, and line()
            // returns an empty string.
            _exit(127);
        }
        // The parent must give up its copy of the write end: while it stayed open, a read would
        // never see end of file after the child died.
        close(out[1]);
        output_ = fdopen(out[0], "r");
    }
    // Ends the child and waits for it, so no zombie or stray window outlives the test. The pipe is
    // closed last, once nothing can write to it.
    ~FixtureProcess() {
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
        if (output_) std::fclose(output_);
    }

    // Blocks until a whole line or end of file arrives, and returns an empty string at end of
    // file. A line over 8191 characters would come back in pieces.
    std::string line() {
        char text[8192];
        return std::fgets(text, sizeof text, output_) ? std::string(text) : std::string();
    }

private:
    pid_t pid_ = -1;
    std::FILE* output_ = nullptr;
};

// Owns one connection to the X server. display() is null when no server answers, and the other
// methods need it non-null, so a test checks it first.
class Screen {
public:
    Screen() : display_(XOpenDisplay(nullptr)) {}
    ~Screen() {
        if (display_) XCloseDisplay(display_);
    }
    Display* display() const { return display_; }

    // The client window named `title`, searched through the window manager's frames.
    Window find(const char* title, Window from = 0) {
        // Window 0 is no window in X, so it can stand for "start at the root" here and for "not
        // found" in the result.
        if (!from) from = DefaultRootWindow(display_);
        char* name = nullptr;
        if (XFetchName(display_, from, &name) && name) {
            const bool same = std::strcmp(name, title) == 0;
            XFree(name);
            if (same) return from;
        }
        Window root = 0;
        Window parent = 0;
        Window* children = nullptr;
        unsigned count = 0;
        if (!XQueryTree(display_, from, &root, &parent, &children, &count)) return 0;
        Window found = 0;
        // Depth first: a window's own name is tested before its children's, and the first match
        // ends the search at every level.
        for (unsigned i = 0; i < count && !found; ++i) found = find(title, children[i]);
        if (children) XFree(children);
        return found;
    }

    // Rows 0 to 3 of the window's picture at the given pixels per point.
    std::optional<std::array<std::uint32_t, 4>> rows(Window window, double scale) {
        XWindowAttributes attributes{};
        XGetWindowAttributes(display_, window, &attributes);
        XImage* image = XGetImage(display_, window, 0, 0, unsigned(attributes.width), unsigned(attributes.height),
                                  AllPlanes, ZPixmap);
        if (!image) return std::nullopt;
        // Takes pixels as 0xRRGGBB and weighs them into a brightness from 0 to 255. The colour
        // (236, 236, 232), for example, gives about 235.5.
        auto luma = [&](int x, int y) {
            const unsigned long pixel = XGetPixel(image, x, y);
            return 0.299 * double((pixel >> 16) & 0xFF) + 0.587 * double((pixel >> 8) & 0xFF) + 0.114 * double(pixel & 0xFF);
        };
        std::array<std::uint32_t, 4> words{};
        bool read = true;
        for (int row = 0; row < 4 && read; ++row) {
            // The reader wants the height in points as well as the picture's size in pixels: 1200
            // pixels at scale 2 are 600 points.
            auto word = LatencyBarcode::read(row, attributes.height / scale, scale, attributes.width, attributes.height, luma);
            // One unreadable row ends the loop and voids the whole result, so a caller never gets
            // a partly filled array.
            read = word.has_value();
            if (word) words[std::size_t(row)] = *word;
        }
        XDestroyImage(image);
        if (!read) return std::nullopt;
        return words;
    }

    // The window's picture as a PNG file.
    void save(Window window, const std::string& file) {
        XWindowAttributes attributes{};
        XGetWindowAttributes(display_, window, &attributes);
        XImage* image = XGetImage(display_, window, 0, 0, unsigned(attributes.width), unsigned(attributes.height),
                                  AllPlanes, ZPixmap);
        if (!image) return;
        QImage picture(attributes.width, attributes.height, QImage::Format_RGB32);
        for (int y = 0; y < attributes.height; ++y) {
            for (int x = 0; x < attributes.width; ++x) picture.setPixel(x, y, QRgb(XGetPixel(image, x, y)));
        }
        XDestroyImage(image);
        picture.save(QString::fromStdString(file));
    }

    // A left click at window point (x, y), through XTest as a person's.
    void click(Window window, double x, double y) {
        int rootX = 0;
        int rootY = 0;
        Window child = 0;
        // XTest moves the pointer in root coordinates, so the window's point is translated first,
        // wherever the window manager has put the window.
        XTranslateCoordinates(display_, window, DefaultRootWindow(display_), int(x), int(y), &rootX, &rootY, &child);
        // The pointer has to move before the button goes down, as a button event carries no place
        // of its own. Screen -1 means the one the pointer is on.
        XTestFakeMotionEvent(display_, -1, rootX, rootY, 0);
        XTestFakeButtonEvent(display_, 1, 1, 0);
        XTestFakeButtonEvent(display_, 1, 0, 0);
        // Xlib buffers requests; without the flush the click could stay in this process until a
        // later call sends it.
        XFlush(display_);
    }

private:
    Display* display_;
};

// Polls every 20 ms and checks once more after the deadline, so a condition met during the last
// sleep still counts. The steady clock keeps the limit immune to changes of the wall clock.
bool waitFor(const std::function<bool()>& condition, std::chrono::milliseconds limit = 10s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (condition()) return true;
        std::this_thread::sleep_for(20ms);
    }
    return condition();
}

// Uses the wall clock, since row 0 carries a time drawn by another process and a steady clock's
// reading would not compare with it.
double nowMilliseconds() {
    return std::chrono::duration<double, std::milli>(std::chrono::system_clock::now().time_since_epoch()).count();
}

TEST(FixtureApplication, DrawsItsRowsAtTwoPixelsPerPoint) {
    fixture::Counters counters;
    counters.pointer.hovers = 7;
    counters.keys.increments = 3;
    counters.keys.textHash = 0xBEEF;
    counters.scroll.offset = -42;
    for (int scale : {1, 2}) {
        SCOPED_TRACE(scale);
        QImage picture(800 * scale, 600 * scale, QImage::Format_RGB32);
        picture.fill(QColor(236, 236, 232));
        // With the ratio set, the painter works in points: at scale 2 the picture has 1600 by 1200
        // pixels, yet paintMarks still draws on 800 by 600.
        picture.setDevicePixelRatio(scale);
        {
            // The painter's own scope ends the painting before the pixels are read.
            QPainter painter(&picture);
            fixture::paintMarks(painter, 800, 600, 0, 0xC0FFEE42, counters);
        }
        auto luma = [&](int x, int y) { return double(qGray(picture.pixel(x, y))); };
        std::array<std::uint32_t, 4> words{};
        for (int row = 0; row < 4; ++row) {
            auto word = LatencyBarcode::read(row, 600, scale, picture.width(), picture.height(), luma);
            ASSERT_TRUE(word) << row;
            words[std::size_t(row)] = *word;
        }
        EXPECT_EQ(words[0], 0xC0FFEE42u);
        EXPECT_EQ(words[1], counters.pointer.encoded());
        EXPECT_EQ(words[2], counters.keys.encoded());
        EXPECT_EQ(FixtureScrollState::decode(words[3]).offset, -42);
    }
}

TEST(FixtureApplication, DrawsItsRowsAndCountsAClickOnIncrement) {
    Screen screen;
    if (!screen.display()) GTEST_SKIP() << "no X display";
    {
        const int scale = 1;
        FixtureProcess fixture("1");
        // Parsing with exceptions off turns an empty or broken line into a discarded value, which
        // fails the is_object check below instead of throwing.
        const auto layout = nlohmann::json::parse(fixture.line(), nullptr, false);
        ASSERT_TRUE(layout.is_object()) << "no layout printed";
        for (const char* item : {"text", "increment", "lastEvent", "scroll", "appkitScroll"}) {
            ASSERT_TRUE(layout["items"].contains(item)) << item;
            EXPECT_EQ(layout["items"][item].size(), 4u) << item;
        }
        Window window = 0;
        // The assignment inside the condition keeps the window's id for the steps after the wait.
        ASSERT_TRUE(waitFor([&] { return (window = screen.find("Duvo Fixture")) != 0; }));
        std::optional<std::array<std::uint32_t, 4>> words;
        ASSERT_TRUE(waitFor([&] { return (words = screen.rows(window, scale)).has_value(); }));
        // With DUVO_VIEW_PICTURES set, the picture of the README, once the window has drawn its
        // rows (before that it is black).
        if (const char* folder = std::getenv("DUVO_VIEW_PICTURES"); folder) {
            screen.save(window, std::string(folder) + "/fixture-window.png");
        }
        // Row 0: drawn a moment ago by the host's wall clock.
        const auto age = LatencyBarcode::latency((*words)[0], nowMilliseconds());
        ASSERT_TRUE(age.has_value());
        EXPECT_LT(*age, 2000);
        // Equality with the default state means no hover or click has been counted yet, so this
        // has to run before the click below.
        EXPECT_EQ(FixtureInputState::decode((*words)[1]), FixtureInputState{});
        const auto keys = FixtureKeyState::decode((*words)[2]);
        EXPECT_EQ(keys.increments, 0);
        EXPECT_EQ(keys.textHash, FixtureKeyState::hash(""));
        EXPECT_EQ(FixtureScrollState::decode((*words)[3]).offset, 0);

        const auto& increment = layout["items"]["increment"];
        // An item is x, y, width and height, so this aims at its centre: [20, 40, 100, 30] would
        // give (70, 55).
        const double x = (increment[0].get<double>() + increment[2].get<double>() / 2) * scale;
        const double y = (increment[1].get<double>() + increment[3].get<double>() / 2) * scale;
        screen.click(window, x, y);
        // Each poll takes a new picture, and one whose rows can't be read just means another try.
        // The count must be exactly 1, so a click counted twice would fail too.
        EXPECT_TRUE(waitFor([&] {
            auto now = screen.rows(window, scale);
            return now && FixtureKeyState::decode((*now)[2]).increments == 1;
        })) << "Increment did not count the click";
    }
}

}  // namespace
}  // namespace duvo
