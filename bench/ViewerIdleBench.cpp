// What a live viewer window costs while its picture does not change: one viewer window of
// 840x580 points (its title band, state overlay and ring over the video item) shows one decoded
// picture, goes live, and is then left alone. Prints the buffer swaps per second and the
// process's CPU over the measured seconds (after 1 s for the overlay's fade), as a share of one
// core. Only the window: the media transport of a real session is not part of it.
//
// Run it inside the test environment: scripts/test-env build/bench/ViewerIdleBench
// Options: --scene machine|opengl|software (how the window draws: as the application chooses
// for this machine, the default, or the one named), --seconds N (measured; 10).

#include "App/Shell/SceneBackend.h"
#include "App/Viewer/ViewerClock.h"
#include "App/Viewer/ViewerWindow.h"
#include "DuvoKit/Pairing/MacAccent.h"
#include "DuvoKit/Protocol/WindowInfo.h"
#include "DuvoPlatform/Video/FrameSink.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QQuickWindow>
#include <QTimer>

#include <atomic>
#include <cstdio>
#include <string>
#include <sys/resource.h>

using namespace duvo;

namespace {

double cpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

void runFor(int milliseconds) {
    QEventLoop loop;
    QTimer::singleShot(milliseconds, &loop, &QEventLoop::quit);
    loop.exec();
}

}  // namespace

int main(int argc, char** argv) {
    std::string scene = "machine";
    double seconds = 10;
    for (int index = 1; index + 1 < argc; index += 2) {
        const std::string name = argv[index], value = argv[index + 1];
        if (name == "--scene" && (value == "machine" || value == "opengl" || value == "software")) {
            scene = value;
        } else if (name == "--seconds") {
            seconds = std::stod(value);
        } else {
            std::fprintf(stderr, "usage: ViewerIdleBench [--scene machine|opengl|software] [--seconds N]\n");
            return 2;
        }
    }
    qputenv("QT_QPA_PLATFORM", "xcb");
    int applicationArgc = 1;
    char name[] = "ViewerIdleBench";
    char* applicationArgv[] = {name, nullptr};
    // A widgets application, as the viewer's remote menus need.
    QApplication application(applicationArgc, applicationArgv);
    if (scene == "machine") {
        SceneBackend::choose();
    } else {
        SceneBackend::apply(scene == "software" ? SceneBackend::Choice::software : SceneBackend::Choice::openGL);
    }
    const bool software = SceneBackend::current() == SceneBackend::Choice::software;

    const WindowInfo info(7, "Mousepad", "org.xfce.mousepad", "Untitled 1", 840, 580);
    auto sink = FrameSink::make(info.width);
    ViewerWindow window(info, "Studio", MacAccent::palette[3], sink, [] {}, ViewerClock::system());
    std::atomic<int> swaps{0};
    QObject::connect(&window.window(), &QQuickWindow::frameSwapped, &window.window(), [&swaps] { swaps += 1; },
                     Qt::DirectConnection);
    std::atomic<bool> presented{false};
    sink->onPresented = [&presented] { presented = true; };
    window.show();
    sink->submit(YuvFrame::make(840, 580));
    QElapsedTimer waited;
    waited.start();
    while (!presented && waited.elapsed() < 10'000) runFor(10);
    if (!presented) {
        std::fprintf(stderr, "the picture was never presented\n");
        return 1;
    }
    window.live();
    runFor(1000);

    const int swapsBefore = swaps;
    const double cpuBefore = cpuSeconds();
    QElapsedTimer measured;
    measured.start();
    runFor(int(seconds * 1000));
    const double wall = double(measured.nsecsElapsed()) / 1e9;
    const double cpu = cpuSeconds() - cpuBefore;
    double load = 0;
    if (FILE* file = std::fopen("/proc/loadavg", "r")) {
        if (std::fscanf(file, "%lf", &load) != 1) load = 0;
        std::fclose(file);
    }
    std::printf("live window 840x580 drawn %s, %.1f s measured, load average %.2f\n", software ? "in software" : "with OpenGL",
                wall, load);
    std::printf("  swaps %.2f/s, CPU %.2f %% of a core\n", double(swaps - swapsBefore) / wall, 100 * cpu / wall);
    sink->onPresented = nullptr;
    return 0;
}
