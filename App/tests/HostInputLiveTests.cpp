// The viewer's input through XTest into a window of our own on the test environment's X
// server, which records what reaches it.

#include "App/Input/HostInput.h"
#include "App/Stage/HostStage.h"
#include "DuvoPlatform/VirtualDisplay/StageDisplay.h"
#include "InputRecorder.h"
#include "SessionFixture.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include <X11/Xlib.h>
#include <X11/XKBlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/XTest.h>

namespace duvo::test {
namespace {

using Mouse = InputEvent::Mouse;
using Kind = InputEvent::Mouse::Kind;
using Recorded = InputRecorder::Event;

std::size_t countOf(const std::vector<Recorded>& events, Recorded::Type type) {
    return std::size_t(std::count_if(events.begin(), events.end(), [type](const Recorded& e) { return e.type == type; }));
}

// The keyboards of the server other than the fake ones of XTest, each with whether it repeats
// held keys.
std::vector<std::pair<std::string, bool>> ownKeyboards(Display* display) {
    std::vector<std::pair<std::string, bool>> keyboards;
    int count = 0;
    XIDeviceInfo* devices = XIQueryDevice(display, XIAllDevices, &count);
    for (int i = 0; i < count; ++i) {
        const std::string name = devices[i].name;
        if (devices[i].use != XISlaveKeyboard || name.find("XTEST") != std::string::npos) continue;
        XkbDescPtr description = XkbAllocKeyboard();
        description->device_spec = unsigned(devices[i].deviceid);
        XkbGetControls(display, XkbControlsEnabledMask, description);
        keyboards.emplace_back(name, description->ctrls && (description->ctrls->enabled_ctrls & XkbRepeatKeysMask) != 0);
        XkbFreeKeyboard(description, 0, True);
    }
    XIFreeDeviceInfo(devices);
    return keyboards;
}

class HostInputLive : public ::testing::Test {
protected:
    void SetUp() override {
        application();
        backend = InputBackend::x();
        ASSERT_TRUE(backend) << "no X display with XTest";
        recorder.takeFocus();
        input = std::make_unique<HostInput>(recorder.window(), getpid(), backend, InputRecorder::focus, [this] { return now; });
        input->notice = [this](const std::string& text) { notices.push_back(text); };
    }
    void TearDown() override {
        if (input) input->releaseAll();
        // The keys bound for typing go back: the test environment's X server outlives this
        // process and its record.
        input.reset();
        backend.reset();
        InputBackend::closeX();
    }

    double now = 1000;
    InputRecorder recorder{60, 80, 400, 300};
    std::shared_ptr<InputBackend> backend;
    std::unique_ptr<HostInput> input;
    std::vector<std::string> notices;
    LogLines log{"input"};
};

TEST_F(HostInputLive, KeysAndTextArriveWithTheirSymbols) {
    input->handle({InputEvent::Key{0x00, true}, InputEvent::Key{0x00, false}});
    ASSERT_TRUE(recorder.waitFor([](const auto& seen) { return countOf(seen, Recorded::keyUp) >= 1; }));
    auto events = recorder.events();
    EXPECT_EQ(events.at(0).detail, 38u);
    EXPECT_EQ(events.at(0).symbol, 0x61u);  // a

    recorder.clear();
    // 45 UTF-16 units: the emoji ends the first piece of 20, whole.
    const std::string text = std::string(17, 'a') + "\xC3\xA9" "\xF0\x9F\x98\x80" + std::string(20, 'B') + "z\xE2\x82\xAC" "yxw";
    input->handle({InputEvent::Text{text}});
    // One key per character; the capitals' Shift (keycode 50) besides. Characters wait for
    // their bound keys on the event loop's timers.
    const auto typed = [](const auto& seen) {
        return std::count_if(seen.begin(), seen.end(), [](const Recorded& e) { return e.type == Recorded::keyUp && e.detail != 50; }) >= 44;
    };
    const auto until = std::chrono::steady_clock::now() + eventLimit;
    while (!recorder.waitFor(typed, std::chrono::milliseconds(20)) && std::chrono::steady_clock::now() < until) {
        QCoreApplication::processEvents();
    }
    ASSERT_TRUE(recorder.waitFor(typed, std::chrono::milliseconds(0)));
    EXPECT_EQ(recorder.text(), text);
    EXPECT_EQ(input->counts.text, 6);
}

TEST_F(HostInputLive, AHeldKeysRepeatReachesTheWindowAsAnotherPress) {
    // The server drops a second press of a key it holds: the repeat must come as X's own.
    input->handle({InputEvent::Key{0x7B, true}, InputEvent::Key{0x7B, true}, InputEvent::Key{0x7B, false}});
    ASSERT_TRUE(recorder.waitFor([](const auto& seen) { return countOf(seen, Recorded::keyDown) >= 2; }))
        << countOf(recorder.events(), Recorded::keyDown) << " presses";
}

// A key's release held up on the way (a stalled link, a busy host) leaves the key held here
// longer than the server's repeat delay: the server must not repeat it, the viewer sends its
// own repeats. Measured against the server's own pace: a key the test holds through XTest
// itself repeats first. The server's own keyboards go on repeating.
TEST_F(HostInputLive, AKeyWhoseReleaseIsLateIsNotRepeatedByTheServer) {
    Display* display = XOpenDisplay(nullptr);
    ASSERT_NE(display, nullptr);
    unsigned delay = 0, interval = 0;
    XkbGetAutoRepeatRate(display, XkbUseCoreKbd, &delay, &interval);
    XAutoRepeatOn(display);
    XkbSetAutoRepeatRate(display, XkbUseCoreKbd, 30, 20);
    XSync(display, False);
    struct Restore {
        Display* display;
        unsigned delay, interval;
        ~Restore() {
            XkbSetAutoRepeatRate(display, XkbUseCoreKbd, delay, interval);
            XCloseDisplay(display);
        }
    } restore{display, delay, interval};
    const auto repeats = [](const auto& seen) {
        return std::count_if(seen.begin(), seen.end(), [](const Recorded& e) { return e.type == Recorded::keyDown && e.repeat; });
    };

    const auto start = std::chrono::steady_clock::now();
    XTestFakeKeyEvent(display, 38, True, CurrentTime);
    XSync(display, False);
    const bool repeated = recorder.waitFor([&](const auto& seen) { return repeats(seen) >= 3; }, eventLimit);
    const auto threeRepeats = std::chrono::steady_clock::now() - start;
    XTestFakeKeyEvent(display, 38, False, CurrentTime);
    XSync(display, False);
    ASSERT_TRUE(repeated) << "the server repeats no key held through XTest";
    const auto keyboards = ownKeyboards(display);
    ASSERT_FALSE(keyboards.empty());
    ASSERT_TRUE(recorder.waitFor([](const auto& seen) { return countOf(seen, Recorded::keyUp) >= 1; }));
    recorder.settle();
    recorder.clear();

    input->handle({InputEvent::Key{0x00, true}});
    ASSERT_TRUE(recorder.waitFor([](const auto& seen) { return countOf(seen, Recorded::keyDown) >= 1; }));
    std::this_thread::sleep_for(threeRepeats * 3);
    input->handle({InputEvent::Key{0x00, false}});
    ASSERT_TRUE(recorder.waitFor([](const auto& seen) { return countOf(seen, Recorded::keyUp) >= 1; }));
    EXPECT_EQ(countOf(recorder.events(), Recorded::keyDown), 1u) << repeats(recorder.events()) << " repeats";
    EXPECT_EQ(ownKeyboards(display), keyboards);
}

TEST_F(HostInputLive, AShortcutsKeyIsTheOneThatMakesItsLabelHere) {
    // A German layout's Y and Z: the viewer's Ctrl+Z comes as the key that makes z here.
    ASSERT_EQ(std::system("setxkbmap de"), 0);
    input->handle({InputEvent::Key{0x3B, true}, InputEvent::Key{0x06, true}, InputEvent::Key{0x06, false},
                   InputEvent::Key{0x3B, false}});
    const bool arrived = recorder.waitFor([](const auto& seen) { return countOf(seen, Recorded::keyUp) >= 2; });
    EXPECT_EQ(std::system("setxkbmap us"), 0);
    ASSERT_TRUE(arrived);
    const auto events = recorder.events();
    const auto z = std::find_if(events.begin(), events.end(), [](const Recorded& e) { return e.type == Recorded::keyDown && e.detail != 37; });
    ASSERT_NE(z, events.end());
    EXPECT_EQ(z->detail, 29u);
    EXPECT_EQ(z->symbol, 0x7Au);  // z
}

// Another window focused by a person here, who has just used the mouse, keeps the focus: the
// viewer's keys are refused. Once the pointer has rested, the shared window takes the focus for
// the viewer's keys, without being raised, and the other window gets none of them.
TEST_F(HostInputLive, KeysWithAnotherWindowFocusedBySomeoneHereAreNotPosted) {
    InputRecorder other{500, 80, 200, 200};
    input->handle({Mouse{Kind::move, 0, 10, 10, 0}});
    other.takeFocus();
    backend->warp({5, 5});  // someone here moves the mouse
    backend->flush();
    now += 0.5;
    input->handle({InputEvent::Key{0x00, true}, InputEvent::Text{"hello"}});
    other.settle();
    recorder.settle();
    EXPECT_EQ(countOf(other.events(), Recorded::keyDown), 0u);
    EXPECT_EQ(countOf(recorder.events(), Recorded::keyDown), 0u);
    EXPECT_EQ(notices, std::vector<std::string>{HostInput::focusNotice});

    now += 3.5;
    input->handle({InputEvent::Key{0x00, false}, InputEvent::Text{"ok"}});
    EXPECT_TRUE(recorder.waitFor([](const auto& seen) { return countOf(seen, Recorded::keyDown) >= 2; }));
    other.settle();
    EXPECT_EQ(countOf(other.events(), Recorded::keyDown), 0u);
}

TEST_F(HostInputLive, NoKeyGoesToAClientThatGrabbedTheKeyboard) {
    // Another client (a screen locker, another program's open menu) grabs the keyboard; X still
    // names the shared window as the focus.
    Display* display = XOpenDisplay(nullptr);
    ASSERT_EQ(XGrabKeyboard(display, DefaultRootWindow(display), False, GrabModeAsync, GrabModeAsync, CurrentTime),
              GrabSuccess);
    XSync(display, False);
    ASSERT_EQ(backend->focus().value_or(InputBackend::Focus{}).window, recorder.window());
    input->handle({InputEvent::Key{0x00, true}, InputEvent::Key{0x00, false}, InputEvent::Text{"hello"}});
    recorder.settle();
    EXPECT_EQ(countOf(recorder.events(), Recorded::keyDown), 0u);
    EXPECT_EQ(input->counts.refused, 2);
    EXPECT_EQ(notices, std::vector<std::string>{HostInput::focusNotice});
    XUngrabKeyboard(display, CurrentTime);
    XCloseDisplay(display);

    input->handle({InputEvent::Text{"ok"}});
    EXPECT_TRUE(recorder.waitFor([](const auto& seen) { return countOf(seen, Recorded::keyDown) >= 2; }));
}

TEST_F(HostInputLive, AViewersCapsLockIsGivenBackWhenItLetsGo) {
    constexpr unsigned lock = 1u << 1;
    ASSERT_EQ(backend->modifiers() & lock, 0u);
    input->handle({InputEvent::Key{0x39, true}, InputEvent::Key{0x39, false}});
    EXPECT_NE(backend->modifiers() & lock, 0u) << "Caps Lock did not lock";
    input->releaseAll();
    EXPECT_EQ(backend->modifiers() & lock, 0u);
    EXPECT_TRUE(log.has("gave Caps Lock back off"));

    // Twice is back where it was: nothing to give back.
    input->handle({InputEvent::Key{0x39, true}, InputEvent::Key{0x39, false}, InputEvent::Key{0x39, true},
                   InputEvent::Key{0x39, false}});
    input->releaseAll();
    EXPECT_EQ(backend->modifiers() & lock, 0u);
}

TEST_F(HostInputLive, AClickLandsOnItsSpotAndReleaseAllLetsGoInOrder) {
    input->handle({Mouse{Kind::down, 0, 20, 30, 1}, Mouse{Kind::up, 0, 20, 30, 1}});
    ASSERT_TRUE(recorder.waitFor([](const auto& seen) { return countOf(seen, Recorded::buttonUp) >= 1; }));
    for (const auto& event : recorder.events()) {
        if (event.type != Recorded::buttonDown) continue;
        EXPECT_EQ(event.detail, 1u);
        EXPECT_EQ(event.x, 20);
        EXPECT_EQ(event.y, 30);
    }

    recorder.clear();
    input->handle({InputEvent::Key{0x38, true}, InputEvent::Key{0x00, true}, Mouse{Kind::down, 1, 50, 60, 1}});
    input->handle({InputEvent::ReleaseAll{}});
    ASSERT_TRUE(recorder.waitFor([](const auto& seen) { return countOf(seen, Recorded::buttonUp) >= 1; }));
    recorder.settle();
    std::vector<std::pair<Recorded::Type, unsigned>> ups;
    for (const auto& event : recorder.events()) {
        if (event.type == Recorded::keyUp || event.type == Recorded::buttonUp) ups.emplace_back(event.type, event.detail);
    }
    EXPECT_EQ(ups, (std::vector<std::pair<Recorded::Type, unsigned>>{
                       {Recorded::keyUp, 38}, {Recorded::keyUp, 50}, {Recorded::buttonUp, 3}}));
    EXPECT_EQ(log.starting("released"), std::vector<std::string>{"released 2 keys and 1 buttons"});
    EXPECT_TRUE(input->stuck().keys.empty());
}

TEST_F(HostInputLive, ALocalMoveTakesThePointerOnce) {
    input->handle({Mouse{Kind::move, 0, 10, 10, 0}});
    const auto first = backend->pointer();
    ASSERT_TRUE(first);
    backend->warp({5, 5});  // someone here moves the mouse
    backend->flush();
    now += 0.5;
    input->handle({Mouse{Kind::move, 0, 100, 100, 0}, Mouse{Kind::move, 0, 120, 120, 0}});
    EXPECT_EQ(backend->pointer(), (Point{5, 5}));
    EXPECT_EQ(log.starting("someone here moved the pointer").size(), 1u);
    now += 3.5;
    input->handle({Mouse{Kind::move, 0, 10, 10, 0}});
    EXPECT_EQ(backend->pointer(), first);
}

// A click on a window on a stage display. Xorg keeps the pointer inside what its outputs show:
// the dummy driver's spare outputs (DUMMY1-15) let the staging display be shown, Xvfb has none.
// Each test runs itself again in a test environment with the X server it needs.
bool hasSpareOutputs() {
    std::string text;
    if (FILE* pipe = popen("xrandr", "r")) {
        char buffer[512];
        while (std::fgets(buffer, sizeof buffer, pipe)) text += buffer;
        pclose(pipe);
    }
    return text.find("\nDUMMY1 disconnected") != std::string::npos;
}

class StageClick : public ::testing::Test {
protected:
    // Makes the staging display with a recording window on it; false when that failed.
    bool stage() {
        application();
        display = std::make_unique<StageDisplay>("Duvo Stage Click", DisplaySize{640, 480}, "org.example.StageClick");
        std::optional<DisplayRect> frame;
        bool answered = false;
        display->frameWhenActive(5, [&](std::optional<DisplayRect> active) {
            frame = active;
            answered = true;
        });
        if (!runUntil([&] { return answered; }) || !frame) return false;
        const Point origin{frame->x + 40, frame->y + 40};
        recorder = std::make_unique<InputRecorder>(int(origin.x), int(origin.y), 300, 200);
        // The window manager may keep a new window off a monitor nothing shows.
        HostStage::move(recorder->window(), getpid(), origin);
        const auto onStage = [&](const Rect& placed) {
            return placed.minX() >= frame->x && placed.minY() >= frame->y &&
                   placed.minX() + placed.width() <= frame->x + frame->width &&
                   placed.minY() + placed.height() <= frame->y + frame->height;
        };
        if (!runUntil([&] {
                const auto placed = HostStage::ownFrame(recorder->window());
                return placed && onStage(*placed);
            })) {
            return false;
        }
        recorder->takeFocus();
        input = std::make_unique<HostInput>(recorder->window(), getpid(), InputBackend::x(), InputRecorder::focus,
                                            [] { return 1000.0; });
        input->notice = [this](const std::string& text) { notices.push_back(text); };
        return true;
    }
    void TearDown() override {
        if (input) input->releaseAll();
    }

    std::unique_ptr<StageDisplay> display;
    std::unique_ptr<InputRecorder> recorder;
    std::unique_ptr<HostInput> input;
    std::vector<std::string> notices;
};

TEST_F(StageClick, LandsInTheWindowWhereASpareOutputShowsTheDisplay) {
    if (!hasSpareOutputs()) return runCurrentTestAgainIn(DUVO_TEST_ENV_SCRIPT, "xorg-dummy");
    ASSERT_TRUE(stage());
    input->handle({Mouse{Kind::down, 0, 20, 30, 1}, Mouse{Kind::up, 0, 20, 30, 1}});
    ASSERT_TRUE(recorder->waitFor([](const auto& seen) { return countOf(seen, Recorded::buttonUp) >= 1; }));
    const auto events = recorder->events();
    const auto down =
        std::find_if(events.begin(), events.end(), [](const Recorded& e) { return e.type == Recorded::buttonDown; });
    ASSERT_NE(down, events.end());
    EXPECT_EQ(down->x, 20);
    EXPECT_EQ(down->y, 30);
    EXPECT_EQ(input->counts.refused, 0);
    EXPECT_TRUE(notices.empty());
}

TEST_F(StageClick, IsNotPostedWhereNoOutputShowsTheDisplay) {
    if (hasSpareOutputs()) return runCurrentTestAgainIn(DUVO_TEST_ENV_SCRIPT, "xvfb");
    ASSERT_TRUE(stage());
    input->handle({Mouse{Kind::down, 0, 20, 30, 1}, Mouse{Kind::up, 0, 20, 30, 1}});
    recorder->settle();
    EXPECT_EQ(countOf(recorder->events(), Recorded::buttonDown), 0u);
    EXPECT_EQ(countOf(recorder->events(), Recorded::buttonUp), 0u);
    EXPECT_EQ(input->counts.refused, 1);
    EXPECT_EQ(notices, std::vector<std::string>{HostInput::unreachableNotice});
}

}  // namespace
}  // namespace duvo::test
