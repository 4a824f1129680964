// One minute of 5 ms sound packets pushed through the jitter buffer and pulled back out as the
// audio thread would, with the arrival jitter of a busy network. Reports the cost per packet
// (one push and one 240-frame pull). Then one peer flooding the buffer with far more than it can
// play, all at once: the cost per push must not grow with the number of packets sent.
#include "DuvoKit/Sound/SoundJitterBuffer.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <random>

namespace {

constexpr int packetsPerMinute = 60 * 200;

void pushAndPullOneMinute(benchmark::State& state) {
    duvo::SoundPacket packet;
    packet.samples.resize(2 * duvo::SoundPacket::frames);
    for (std::size_t i = 0; i < packet.samples.size(); ++i) {
        packet.samples[i] = static_cast<std::int16_t>(8'000 * std::sin(static_cast<double>(i) * 0.06));
    }
    std::vector<std::int16_t> output(2 * duvo::SoundPacket::frames);

    for (auto _ : state) {
        state.PauseTiming();
        duvo::SoundJitterBuffer buffer(0.95, duvo::SoundJitterBuffer::minimumTarget);
        std::mt19937 random(1);
        std::uniform_real_distribution<double> jitter(0, 0.008);
        state.ResumeTiming();
        for (int k = 0; k < packetsPerMinute; ++k) {
            packet.sequence = static_cast<std::uint32_t>(k);
            packet.frame = static_cast<std::uint64_t>(k) * duvo::SoundPacket::frames;
            buffer.push(packet, 0.005 * k + 0.02 + jitter(random));
            buffer.pull(output, 0.005 * k + 0.0225);
            benchmark::DoNotOptimize(output.data());
        }
        benchmark::DoNotOptimize(buffer.stats());
    }
    state.counters["per_packet"] = benchmark::Counter(packetsPerMinute, benchmark::Counter::kIsIterationInvariantRate |
                                                                             benchmark::Counter::kInvert);
}
BENCHMARK(pushAndPullOneMinute)->Unit(benchmark::kMillisecond);

void floodFromOnePeer(benchmark::State& state) {
    const auto packets = static_cast<int>(state.range(0));
    duvo::SoundPacket packet;
    packet.samples.resize(2 * duvo::SoundPacket::maximumFrames, 1'000);
    std::vector<std::int16_t> output(2);

    for (auto _ : state) {
        state.PauseTiming();
        duvo::SoundJitterBuffer buffer(0.95, duvo::SoundJitterBuffer::minimumTarget);
        packet.frame = 0;
        buffer.push(packet, 0);
        buffer.pull(output, 0.015);
        state.ResumeTiming();
        for (int k = 1; k <= packets; ++k) {
            packet.frame = static_cast<std::uint64_t>(k) * duvo::SoundPacket::maximumFrames;
            buffer.push(packet, 0.015);
        }
        benchmark::DoNotOptimize(buffer.stats());
    }
    state.counters["per_push"] = benchmark::Counter(packets, benchmark::Counter::kIsIterationInvariantRate |
                                                                 benchmark::Counter::kInvert);
}
BENCHMARK(floodFromOnePeer)->Arg(1'000)->Arg(10'000)->Arg(40'000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
