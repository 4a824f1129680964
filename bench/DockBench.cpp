// Launcher copies: adding one (its desktop entry and six ringed icon sizes written, its record
// stored, its place in the favourites asked for) and recolouring one, each on a new
// application; and a click on a copy's entry until the remote application's window is in
// front: the entry's duvo-app-helper starting, handing the click to the running copy, the copy
// handing its URL to Duvo over the session bus, the URL checked and the window raised and
// activated by the window manager. Reports p50 and the largest time of each. The goals: an
// add under 200 ms, a click under 1 s. Run it inside scripts/test-env (the click needs its
// X server, window manager and session bus).

#include "App/Shell/AppInstance.h"
#include "App/Viewer/AppDock.h"
#include "DuvoKit/Companions/DockApp.h"
#include "DuvoKit/Core/Percentile.h"
#include "DuvoKit/Core/Uuid.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QProcess>
#include <QWindow>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>

namespace {

using namespace duvo;
using Clock = std::chrono::steady_clock;

double millisecondsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

void addACopy(benchmark::State& state) {
    std::vector<double> times;
    int round = 0;
    for (auto _ : state) {
        const auto app = "com.example.bench" + std::to_string(round++);
        const auto start = Clock::now();
        const auto made = AppDock::add(app, "Bench App", "Studio", MacAccent::palette[0]);
        times.push_back(millisecondsSince(start));
        if (std::holds_alternative<std::string>(made)) state.SkipWithError(std::get<std::string>(made).c_str());
    }
    state.counters["p50_ms"] = Percentile::of(times, 0.5).value_or(0);
    state.counters["max_ms"] = *std::max_element(times.begin(), times.end());
}

void recolourACopy(benchmark::State& state) {
    std::vector<double> times;
    int round = 0;
    for (auto _ : state) {
        const auto made = AppDock::add("com.example.recolour" + std::to_string(round), "Bench App", "Studio",
                                       MacAccent::palette[0]);
        if (!std::holds_alternative<AppDock::Helper>(made)) {
            state.SkipWithError("the copy was not made");
            break;
        }
        const auto start = Clock::now();
        AppDock::recolour({std::get<AppDock::Helper>(made)}, MacAccent::palette[1 + round++ % 7]);
        times.push_back(millisecondsSince(start));
    }
    state.counters["p50_ms"] = Percentile::of(times, 0.5).value_or(0);
    state.counters["max_ms"] = *std::max_element(times.begin(), times.end());
}

// Runs the event loop until the condition holds or `limit` seconds have passed.
bool spinUntil(const std::function<bool()>& condition, double limit) {
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (double(timer.elapsed()) > limit * 1000) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

bool copyRuns(const std::string& helperID) {
    return QDBusConnection::sessionBus().interface()->isServiceRegistered(QString::fromStdString(DockApp::busName(helperID)));
}

void clickTheEntry(benchmark::State& state) {
    if (!QGuiApplication::platformName().startsWith("xcb")) {
        state.SkipWithError("needs an X server and a window manager (scripts/test-env)");
        return;
    }
    AppInstance duvo;
    if (!duvo.claim() || !QDBusConnection::sessionBus().isConnected()) {
        state.SkipWithError("Duvo's name on the session bus is taken, or there is no session bus");
        return;
    }
    const auto made = AppDock::add("org.example.BenchClick", "Bench Click", "Studio", MacAccent::palette[2]);
    if (!std::holds_alternative<AppDock::Helper>(made)) {
        state.SkipWithError("the copy was not made");
        return;
    }
    const auto helperID = std::get<AppDock::Helper>(made).helperID;

    // The remote application's window, and a window of something else in front of it.
    QWindow remote;
    remote.setTitle("Bench Click — remote");
    remote.resize(320, 240);
    remote.show();
    QWindow other;
    other.setTitle("Something else");
    other.resize(320, 240);
    other.show();
    int refused = 0;
    duvo.onOpen = [&](const QStringList& urls) {
        for (const auto& url : urls) {
            std::string refusal;
            if (!AppDock::check(url.toStdString(), std::chrono::duration<double>(Clock::now().time_since_epoch()).count(), &refusal)) {
                ++refused;
                continue;
            }
            remote.raise();
            remote.requestActivate();
        }
    };

    // While a window of its application is open the copy runs, started by Duvo.
    QProcess running;
    running.start(QString(DUVO_APP_HELPER), {"--by-duvo", QString::fromStdString(helperID)});
    if (!running.waitForStarted() || !spinUntil([&] { return copyRuns(helperID); }, 10)) {
        state.SkipWithError("the copy did not start");
        return;
    }

    std::vector<double> times;
    for (auto _ : state) {
        state.PauseTiming();
        other.raise();
        other.requestActivate();
        // Also past the one request per half second a copy is allowed.
        const bool behind = spinUntil([&] { return other.isActive(); }, 5);
        spinUntil([] { return false; }, 0.6);
        state.ResumeTiming();
        if (!behind) {
            state.SkipWithError("the other window never came to the front");
            break;
        }
        const auto start = Clock::now();
        QProcess click;
        click.start(QString(DUVO_APP_HELPER), {QString::fromStdString(helperID)});
        const bool front = spinUntil([&] { return remote.isActive(); }, 5);
        times.push_back(millisecondsSince(start));
        click.waitForFinished(5000);
        if (!front) {
            state.SkipWithError("the remote window did not come to the front");
            break;
        }
    }
    running.terminate();
    running.waitForFinished(5000);
    if (!times.empty()) {
        state.counters["p50_ms"] = Percentile::of(times, 0.5).value_or(0);
        state.counters["max_ms"] = *std::max_element(times.begin(), times.end());
    }
    state.counters["refused"] = refused;
}

BENCHMARK(addACopy)->Iterations(50)->Unit(benchmark::kMillisecond);
BENCHMARK(recolourACopy)->Iterations(50)->Unit(benchmark::kMillisecond);
BENCHMARK(clickTheEntry)->Iterations(20)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    // Preferences, entries and icons go into a home folder of the run's own.
    const auto home = std::filesystem::temp_directory_path() / ("duvo-bench-home-" + Uuid::random().text());
    std::filesystem::create_directories(home);
    setenv("HOME", home.c_str(), 1);
    unsetenv("XDG_DATA_HOME");
    // The icons need no screen; the click needs the X server when there is one.
    if (!std::getenv("QT_QPA_PLATFORM") && !std::getenv("DISPLAY")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QGuiApplication application(argc, argv);
    AppDock::useHelperProgram(std::filesystem::path(DUVO_APP_HELPER));
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::filesystem::remove_all(home);
    return 0;
}
