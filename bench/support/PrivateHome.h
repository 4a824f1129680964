#pragma once

#include "DuvoKit/Core/Uuid.h"

#include <QCoreApplication>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>

namespace duvo::bench {

// Runs the benchmarks of a program whose controllers log and read preferences under the
// home folder, with a private home folder made for the run and removed after it.
inline int runWithPrivateHome(int argc, char** argv) {
    const auto home = std::filesystem::temp_directory_path() / ("duvo-bench-home-" + Uuid::random().text());
    std::filesystem::create_directories(home);
    setenv("HOME", home.c_str(), 1);
    QCoreApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::filesystem::remove_all(home);
    return 0;
}

}  // namespace duvo::bench
