// What the host's state watch costs while it runs: a host controller with the real readings
// (the sound server, the screen saver, the AT-SPI registry, avahi) watches for 20 s on the
// main thread's timers, and the process's CPU time over that span is set against one core.
// The cost of each kind of pass is measured apart as well. Goal: under 1 % of a core.
// Run it inside scripts/test-env.

#include "App/Host/HostController.h"
#include "BenchSupport.h"
#include "DuvoKit/Core/Uuid.h"
#include "DuvoPlatform/Secrets/FileStore.h"
#include "DuvoPlatform/Sound/AudioDevices.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>

namespace {

using namespace duvo;

constexpr double watchSeconds = 20;
constexpr int passes = 100;

// CPU milliseconds of one call, averaged over `passes` calls.
template <typename Work>
double cpuMilliseconds(Work work) {
    const double start = bench::processCpu();
    for (int pass = 0; pass < passes; ++pass) work();
    return (bench::processCpu() - start) * 1000 / passes;
}

// The event loop sleeping between its timers, as in the application.
void runFor(double seconds) {
    QEventLoop loop;
    QTimer::singleShot(std::chrono::milliseconds(std::int64_t(seconds * 1000)), &loop, &QEventLoop::quit);
    loop.exec();
}

}  // namespace

int main(int argc, char** argv) {
    const auto home = std::filesystem::temp_directory_path() / ("duvo-bench-home-" + Uuid::random().text());
    std::filesystem::create_directories(home);
    setenv("HOME", home.c_str(), 1);
    QCoreApplication application(argc, argv);

    const double microphonePass =
        cpuMilliseconds([] { return AudioDevices::isInUse(AudioDevices::microphoneUID); });
    const double statePass = cpuMilliseconds([] { return HostController::machineState(); });

    auto store = std::make_shared<FileStore>(home / "store");
    const auto identity = TLSIdentity::load(FileStore(home / "identity"));
    HostController::Options options;
    options.port = 0;
    auto host = HostController::make(identity, store, "Bench", options);

    // Idle first, so what the loops add is told apart from the event loop's own cost.
    const double idleStart = bench::processCpu();
    runFor(watchSeconds);
    const double idle = bench::processCpu() - idleStart;

    host->watchState();
    const double watchStart = bench::processCpu();
    runFor(watchSeconds);
    const double watching = bench::processCpu() - watchStart;

    std::printf("one 0.3 s pass (microphone in use): %.3f ms CPU; one 2 s pass (machine state): %.3f ms CPU\n",
                microphonePass, statePass);
    std::printf("from the passes: %.3f %% of a core\n", microphonePass / 3 + statePass / 20);
    std::printf("over %.0f s: idle %.3f %%, watching %.3f %% of a core (the loops add %.3f %%)\n", watchSeconds,
                idle / watchSeconds * 100, watching / watchSeconds * 100, (watching - idle) / watchSeconds * 100);

    host->shutdown();
    host.reset();
    std::filesystem::remove_all(home);
    return 0;
}
