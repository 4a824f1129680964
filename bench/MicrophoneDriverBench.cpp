// The audio driver's process path: one cycle's ring copy for each side of a pair, at the
// default quantum of 1,024 frames. Goal: under 5 µs a cycle.
#include "MicrophoneDriver/MicrophoneRing.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace {

using duvo::MicrophoneRing;

constexpr std::uint32_t quantum = 1024;

void BM_RingWriteOneCycle(benchmark::State& state) {
    auto ring = std::make_unique<MicrophoneRing>();
    std::vector<float> samples(2 * quantum, 0.25f);
    std::uint64_t position = 0;
    for (auto _ : state) {
        ring->write(MicrophoneRing::Half::lower, position, samples.data(), quantum);
        position += quantum;
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_RingWriteOneCycle);

void BM_RingReadOneCycle(benchmark::State& state) {
    auto ring = std::make_unique<MicrophoneRing>();
    std::vector<float> samples(2 * quantum);
    std::uint64_t position = 0;
    for (auto _ : state) {
        ring->read(MicrophoneRing::Half::lower, position, samples.data(), quantum);
        position += quantum;
        benchmark::DoNotOptimize(samples.data());
    }
}
BENCHMARK(BM_RingReadOneCycle);

}  // namespace

BENCHMARK_MAIN();
