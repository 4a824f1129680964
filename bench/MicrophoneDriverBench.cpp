// The audio driver's process path: one cycle's ring copy for each side of a pair, at the
// default quantum of 1,024 frames. Goal: under 5 µs a cycle.
//
// And the delay each pair adds (feed -> microphone, speaker -> tap), measured in the sound
// server at the default quantum. Goal: at most one graph cycle. Needs the driver loaded:
//   DUVO_DRIVER_DIR=<build>/MicrophoneDriver/module scripts/test-env <build>/bench/MicrophoneDriverBench
// An in-process libpulse writer plays clicks into the output on its left channel; an in-process
// libpulse reader records the paired input, and the output's monitor is linked into the reader's
// right channel as well. Each click then arrives twice in one recording, as it entered the
// output and as it left the input, so the distance between the two is the pair's own delay,
// frame-exact and free of either client's buffering.
#include "MicrophoneDriver/MicrophoneRing.h"

#include <benchmark/benchmark.h>
#include <pulse/error.h>
#include <pulse/simple.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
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

constexpr std::uint32_t sampleRate = 48000;
constexpr std::uint32_t clickEvery = sampleRate / 10;
constexpr int clicks = 200;

double percentile(std::vector<double> values, double share) {
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, std::size_t(share * double(values.size())))];
}

bool shell(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

using Simple = std::unique_ptr<pa_simple, void (*)(pa_simple*)>;

// Default buffering, as an application would ask: the graph keeps its default quantum.
Simple openStream(pa_stream_direction_t direction, const char* device, const char* client) {
    const pa_sample_spec format{PA_SAMPLE_FLOAT32LE, sampleRate, 2};
    int error = 0;
    pa_simple* simple = pa_simple_new(nullptr, client, direction, device, "delay", &format, nullptr, nullptr, &error);
    if (!simple) std::fprintf(stderr, "%s: %s\n", device, pa_strerror(error));
    return Simple(simple, pa_simple_free);
}

// The frames at which a channel rises past half scale, each click once.
std::vector<std::size_t> clicksIn(const std::vector<float>& recording, int channel) {
    std::vector<std::size_t> found;
    for (std::size_t frame = 0; frame < recording.size() / 2; ++frame) {
        if (std::fabs(recording[2 * frame + std::size_t(channel)]) < 0.5f) continue;
        if (found.empty() || frame - found.back() > clickEvery / 2) found.push_back(frame);
    }
    return found;
}

// Through one pair: output -> input. Reports the added delay's p50 and p99 in frames, and in
// graph cycles of the default quantum.
void BM_AddedDelay(benchmark::State& state, const char* output, const char* input) {
    const std::string client = std::string("DuvoDelayBench-") + output;
    // The default quantum, whatever quantum other clients of the server ask for.
    if (!shell("pw-metadata -n settings 0 clock.force-quantum " + std::to_string(quantum))) {
        state.SkipWithError("no PipeWire to measure in: run it inside scripts/test-env with DUVO_DRIVER_DIR");
        return;
    }
    for (auto _ : state) {
        Simple reader = openStream(PA_STREAM_RECORD, input, client.c_str());
        Simple writer = openStream(PA_STREAM_PLAYBACK, output, "DuvoDelayBenchWriter");
        if (!reader || !writer) {
            state.SkipWithError("the driver's devices are not there: DUVO_DRIVER_DIR names the module's folder");
            break;
        }
        const std::string monitor = std::string(output) + ":monitor_FL";
        // The reader's ports appear a moment after its stream does.
        bool linked = false;
        for (int attempt = 0; attempt < 100 && !linked; ++attempt) {
            linked = shell("pw-link '" + monitor + "' '" + client + ":input_FR'");
            if (!linked) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        if (!linked) {
            state.SkipWithError("could not link the output's monitor into the reader");
            break;
        }
        // Silence first, so the writer and the link settle, then a click every 100 ms.
        std::atomic<bool> failed = false;
        std::thread playing([&] {
            std::vector<float> block(2 * clickEvery);
            for (int index = -5; index < clicks; ++index) {
                std::fill(block.begin(), block.end(), 0.0f);
                if (index >= 0) block[0] = 0.9f;
                if (pa_simple_write(writer.get(), block.data(), block.size() * sizeof(float), nullptr) < 0) failed = true;
            }
            pa_simple_drain(writer.get(), nullptr);
        });
        std::vector<float> recording(2 * std::size_t(clickEvery) * (clicks + 10));
        if (pa_simple_read(reader.get(), recording.data(), recording.size() * sizeof(float), nullptr) < 0) failed = true;
        playing.join();
        if (failed) {
            state.SkipWithError("the sound server broke off a stream");
            break;
        }

        const std::vector<std::size_t> entered = clicksIn(recording, 1);
        const std::vector<std::size_t> left = clicksIn(recording, 0);
        std::vector<double> delays;
        std::size_t next = 0;
        for (const std::size_t at : entered) {
            while (next < left.size() && left[next] < at) ++next;
            if (next < left.size() && left[next] - at < clickEvery / 2) delays.push_back(double(left[next] - at));
        }
        if (delays.size() < entered.size() * 9 / 10 || delays.empty()) {
            state.SkipWithError("clicks went missing through the pair");
            break;
        }
        const double p50 = percentile(delays, 0.5);
        const double p99 = percentile(delays, 0.99);
        state.counters["clicks"] = double(delays.size());
        state.counters["p50_frames"] = p50;
        state.counters["p99_frames"] = p99;
        state.counters["p50_ms"] = p50 * 1000 / sampleRate;
        state.counters["p99_ms"] = p99 * 1000 / sampleRate;
        state.counters["p99_cycles"] = p99 / quantum;
    }
    shell("pw-metadata -n settings 0 clock.force-quantum 0");
}
BENCHMARK_CAPTURE(BM_AddedDelay, FeedToMicrophone, "DuvoMicrophoneFeed_UID", "DuvoMicrophone_UID")
    ->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_AddedDelay, SpeakerToTap, "DuvoSpeaker_UID", "DuvoSpeakerTap_UID")
    ->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
