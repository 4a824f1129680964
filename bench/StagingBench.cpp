// A 1280 × 720 window of this process is staged 20 times on the X server and returned after
// each: the time from its stage display being up (the "stage display … at …" line) to the
// window having arrived on it (p50, p95), and the whole staging from the call to its result.
// Run it inside scripts/test-env (Xvfb and openbox).

#include "App/Stage/HostStage.h"
#include "App/Stage/HostStaging.h"
#include "DuvoKit/Core/Percentile.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <unistd.h>
#include <vector>

// Xlib last: its macros clash with Qt's names.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {

using namespace duvo;
using Clock = std::chrono::steady_clock;

constexpr int rounds = 20;

double millisecondsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// The condition is tested before the time limit, so one that already holds returns true at once,
// without handling any events. processEvents does not wait when nothing is pending, so this loop
// polls without sleeping and sees a change quickly, at the price of a busy core.
bool runUntil(const std::function<bool()>& condition, int limitMs = 15000) {
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > limitMs) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    // The window lives on this connection and would go away with it, so it stays open until the
    // last round is over.
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        std::fprintf(stderr, "StagingBench: no X display; run it inside scripts/test-env\n");
        return 1;
    }
    int screen = DefaultScreen(display);
    Window window = XCreateSimpleWindow(display, RootWindow(display, screen), 100, 80, 1280, 720, 0,
                                        BlackPixel(display, screen), WhitePixel(display, screen));
    XStoreName(display, window, "Duvo bench");
    // Xlib takes format 32 property data as an array of longs, even where a long has 64 bits,
    // hence the widened type.
    unsigned long pid = static_cast<unsigned long>(getpid());
    XChangeProperty(display, window, XInternAtom(display, "_NET_WM_PID", 0), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(&pid), 1);
    XMapWindow(display, window);
    // Xlib buffers requests, and the loop below handles Qt's events, not this connection's;
    // without the sync the window might never be mapped.
    XSync(display, 0);
    const auto id = std::uint32_t(window);
    if (!runUntil([&] { return HostStage::ownFrame(id).has_value(); })) return 1;

    Clock::time_point displayUp, arrived;
    bool back = false;
    // The log text is the only source of these times, so the three phrases must match the
    // staging's wording. If the "back" phrase stopped matching, the first round would end at the
    // 15 s limit.
    auto staging = HostStaging::make(HostStaging::Desktop::system(), HostClock::system(), [&](const std::string& line) {
        if (line.find(": stage display ") != std::string::npos) displayUp = Clock::now();
        if (line.find(" on its stage display after ") != std::string::npos) arrived = Clock::now();
        if (line.find(" back from its stage display after ") != std::string::npos) back = true;
    });

    std::vector<double> toArrival, whole;
    for (int round = 0; round < rounds; ++round) {
        auto frame = HostStage::ownFrame(id);
        HostStaging::Window shown{id, std::int32_t(pid), "StagingBench", "", "Duvo bench", frame.value_or(Rect{})};
        const auto session = Uuid::random();
        bool done = false, ok = false;
        const auto started = Clock::now();
        start(staging->stage(shown, frame ? frame->size : Size{1280, 720}, session),
              std::function<void(std::optional<HostStaging::Window>)>([&](std::optional<HostStaging::Window> got) {
                  done = true;
                  ok = got.has_value();
              }));
        if (!runUntil([&] { return done; }) || !ok) {
            std::fprintf(stderr, "StagingBench: round %d did not stage\n", round);
            return 1;
        }
        whole.push_back(millisecondsSince(started));
        // Both times are taken as the lines are logged, so the polling in runUntil adds nothing to
        // this difference, unlike the whole time above.
        toArrival.push_back(std::chrono::duration<double, std::milli>(arrived - displayUp).count());
        // Cleared before the release: the flag is still true from the previous round, and clearing
        // it afterwards could wipe out a line already logged.
        back = false;
        staging->release(id, 0, session);
        // The next round starts only once the window is back, so stagings never overlap.
        if (!runUntil([&] { return back; })) return 1;
    }
    // A failed round returns early, so each list holds 20 samples here; with rounds at 0 they
    // would be empty when dereferenced.
    std::printf("display made -> window arrived: p50 %.1f ms, p95 %.1f ms (%d stagings)\n",
                *Percentile::of(toArrival, 0.5), *Percentile::of(toArrival, 0.95), rounds);
    std::printf("stage() call -> result: p50 %.1f ms, p95 %.1f ms\n", *Percentile::of(whole, 0.5),
                *Percentile::of(whole, 0.95));
    XDestroyWindow(display, window);
    XCloseDisplay(display);
    return 0;
}
