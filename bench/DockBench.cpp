// Launcher copies: adding one (its desktop entry and six ringed icon sizes written, its record
// stored, its place in the favourites asked for) and recolouring one, each on a new
// application. Reports p50 and the largest time of each. The goal: an add under 200 ms.
// Run it inside scripts/test-env.

#include "App/Viewer/AppDock.h"
#include "DuvoKit/Core/Percentile.h"
#include "DuvoKit/Core/Uuid.h"

#include <QGuiApplication>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>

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

BENCHMARK(addACopy)->Iterations(50)->Unit(benchmark::kMillisecond);
BENCHMARK(recolourACopy)->Iterations(50)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    // Preferences, entries and icons go into a home folder of the run's own.
    const auto home = std::filesystem::temp_directory_path() / ("duvo-bench-home-" + Uuid::random().text());
    std::filesystem::create_directories(home);
    setenv("HOME", home.c_str(), 1);
    unsetenv("XDG_DATA_HOME");
    if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QGuiApplication application(argc, argv);
    const auto program = home / "duvo-app-helper";
    std::ofstream(program) << "#!/bin/sh\n";
    AppDock::useHelperProgram(program);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::filesystem::remove_all(home);
    return 0;
}
