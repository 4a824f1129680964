// Pointer events the host sends to one window alone, read back by a window of the test's own
// on the test environment's X server.

#include "App/Input/InputBackend.h"
#include "Waiting.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstdint>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

// X headers last: their macros clash with GoogleTest's.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace duvo::test {
namespace {

// How far apart two server times are, in milliseconds; they wrap at 32 bits.
std::int64_t apart(Time a, Time b) {
    return std::abs(std::int64_t(std::int32_t(std::uint32_t(a) - std::uint32_t(b))));
}

class SentEvents : public ::testing::Test {
protected:
    void SetUp() override {
        display = XOpenDisplay(nullptr);
        ASSERT_TRUE(display) << "no X display";
        backend = InputBackend::x();
        ASSERT_TRUE(backend) << "no XTest";
        window = XCreateSimpleWindow(display, DefaultRootWindow(display), 40, 40, 200, 150, 0, 0, 0);
        XSelectInput(display, window, ButtonPressMask | ButtonReleaseMask | PropertyChangeMask);
        XMapWindow(display, window);
        XSync(display, False);
    }
    void TearDown() override {
        if (!display) return;
        XDestroyWindow(display, window);
        XCloseDisplay(display);
    }

    // The server's time now: a property change is stamped with it.
    Time serverTime() {
        XChangeProperty(display, window, XA_WM_NAME, XA_STRING, 8, PropModeAppend, nullptr, 0);
        XEvent changed{};
        XWindowEvent(display, window, PropertyChangeMask, &changed);
        return changed.xproperty.time;
    }

    // The next press or release the window gets.
    std::optional<XButtonEvent> next() {
        const auto until = std::chrono::steady_clock::now() + fixtures::eventLimit;
        while (std::chrono::steady_clock::now() < until) {
            XEvent event{};
            if (XCheckWindowEvent(display, window, ButtonPressMask | ButtonReleaseMask, &event)) return event.xbutton;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return std::nullopt;
    }

    Display* display = nullptr;
    Window window = 0;
    std::shared_ptr<InputBackend> backend;
};

// Toolkits reckon wheel and pointer speed from event times (Qt Quick's views drop wheel events
// whose time does not move on): a sent wheel click carries the server's clock, never 0.
TEST_F(SentEvents, CarryTheServersTimeAndMoveOn) {
    std::vector<Time> times;
    for (int click = 0; click < 3; ++click) {
        const Time before = serverTime();
        backend->send(std::uint32_t(window), InputBackend::Sent::press, 5, {60, 60});
        backend->send(std::uint32_t(window), InputBackend::Sent::release, 5, {60, 60});
        backend->flush();
        const auto press = next();
        const auto release = next();
        ASSERT_TRUE(press && release) << "click " << click;
        const Time after = serverTime();
        EXPECT_EQ(press->type, ButtonPress);
        EXPECT_EQ(press->button, 5u);
        EXPECT_EQ(press->send_event, True);
        // On the server's clock: the server stamps a property change with the time it last
        // noted, which may lag its clock by a little while no input comes.
        EXPECT_LT(apart(press->time, before), 1000) << "click " << click;
        EXPECT_LT(apart(press->time, after), 1000) << "click " << click;
        EXPECT_GE(release->time, press->time);
        times.push_back(press->time);
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
    }
    // The times move on with the real time between the clicks.
    for (std::size_t i = 1; i < times.size(); ++i) {
        EXPECT_GE(times[i] - times[i - 1], 25u);
        EXPECT_LT(times[i] - times[i - 1], 1000u);
    }
}

}  // namespace
}  // namespace duvo::test
