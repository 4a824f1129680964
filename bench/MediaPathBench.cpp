// The whole video path of one shared window on one machine: a 1280 x 720 window animating at
// 60 fps on the X server, captured, encoded, sent over WebRTC on loopback, decoded. A frame
// number drawn into the picture ties each decoded frame to the moment its picture was
// captured. Prints capture-to-decoded latency (p50, p95, p99), frames delivered per second,
// and the CPU the process spent per second (both ends and the drawing). Run it under
// scripts/test-env (an X server and loopback only), pinned to two cores with taskset.

#include "DuvoPlatform/Video/EncoderCounters.h"
#include "DuvoPlatform/Media/MediaTransport.h"
#include "DuvoPlatform/Capture/WindowCapture.h"
#include "DuvoPlatform/Video/FrameConverter.h"

#include "bench/BenchSupport.h"

#include <QCoreApplication>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include <ctime>

// Xlib's macros come after every Qt header.
#include "DuvoPlatform/tests/FixtureWindow.h"

namespace {

using namespace duvo;
using namespace duvo::bench;
using Clock = std::chrono::steady_clock;

constexpr int width = 1280;
constexpr int height = 720;
constexpr int rate = 60;
constexpr int block = 24;

void MediaPath(benchmark::State& state) {
    int argc = 1;
    char name[] = "MediaPathBench";
    char* argv[] = {name, nullptr};
    QCoreApplication application(argc, argv);

    fixtures::FixtureWindow window(width, height);
    window.fill(0x202020);

    auto host = MediaTransport::make(MediaTransport::Role::host, LinkBudget::unmeasured, false, true);
    auto viewer = MediaTransport::make(MediaTransport::Role::viewer, LinkBudget::unmeasured, false, true);
    std::weak_ptr<MediaTransport> toViewer = viewer, toHost = host;
    host->onCandidate = [toViewer](const std::string& sdp, const std::optional<std::string>& mid, std::int32_t line) {
        if (auto other = toViewer.lock()) other->add(sdp, mid, line);
    };
    viewer->onCandidate = [toHost](const std::string& sdp, const std::optional<std::string>& mid, std::int32_t line) {
        if (auto other = toHost.lock()) other->add(sdp, mid, line);
    };
    std::atomic<bool> connected{false};
    viewer->onConnected = [&] { connected = true; };

    std::mutex lock;
    std::map<std::int64_t, double> capturedAt;  // frame number → capture time
    std::vector<double> latencies;
    std::int64_t decoded = 0;
    std::atomic<bool> measuring{false};

    FrameConverter converter;
    viewer->onFrame = [&](const YuvFrame& picture) {
        double now = seconds();
        VideoFrame frame = converter.bgra(picture);
        std::int64_t number = fixtures::FixtureWindow::readNumber(frame.pixels.get(), frame.bytesPerRow, frame.width, frame.height, block);
        std::lock_guard guard(lock);
        if (!measuring) return;
        decoded += 1;
        auto found = capturedAt.find(number);
        if (found != capturedAt.end()) {
            latencies.push_back((now - found->second) * 1000);
            capturedAt.erase(found);
        }
    };

    // Capture to the end of encoding, from the encoder stage's per-frame hook.
    std::vector<double> encoded;
    std::vector<double> frameBytes;
    EncoderCounters::setOnFrame([&](const EncoderCounters::Frame& frame) {
        std::lock_guard guard(lock);
        if (!measuring) return;
        encoded.push_back(frame.sinceShown);
        frameBytes.push_back(double(frame.bytes));
    });

    auto capture = WindowCapture::make();
    capture->onFrame = [&](const VideoFrame& frame, double time, double displayed, bool sharpRefresh) {
        if (!sharpRefresh) {
            std::int64_t number = fixtures::FixtureWindow::readNumber(frame.pixels.get(), frame.bytesPerRow, frame.width, frame.height, block);
            std::lock_guard guard(lock);
            capturedAt[number] = displayed;
        }
        host->push(frame, time, sharpRefresh);
    };

    host->accept(viewer->answer(host->offer()));
    if (!spinUntil([&] { return connected.load(); }, 10)) {
        state.SkipWithError("the transports did not connect");
        return;
    }
    capture->start(window.id(), rate, false);

    // The drawing: a moving band and the frame number, 60 times a second.
    std::atomic<bool> drawing{true};
    std::atomic<double> drawingCpu{0};
    std::thread painter([&] {
        fixtures::FixtureWindow* target = &window;
        auto next = Clock::now();
        std::uint32_t number = 0;
        double started = threadCpu();
        while (drawing) {
            next += std::chrono::microseconds(1'000'000 / rate);
            int x = int(number * 8 % width);
            target->fill(0, block, width, height - block, 0x204060 + (number % 64));
            target->fill(x, block, 80, height - block, 0xE0C040);
            target->drawNumber(number & 0xFFFF, block);
            number += 1;
            std::this_thread::sleep_until(next);
        }
        drawingCpu = threadCpu() - started;
    });

    for (auto _ : state) {
        spinUntil([] { return false; }, 2.0);  // warm-up: encoder and rates settle
        {
            std::lock_guard guard(lock);
            latencies.clear();
            encoded.clear();
            frameBytes.clear();
            decoded = 0;
            measuring = true;
        }
        double cpuBefore = processCpu();
        double wallBefore = seconds();
        spinUntil([] { return false; }, 10.0);
        double wall = seconds() - wallBefore;
        double cpu = processCpu() - cpuBefore;
        std::lock_guard guard(lock);
        measuring = false;
        state.counters["p50_ms"] = percentile(latencies, 0.50);
        state.counters["p95_ms"] = percentile(latencies, 0.95);
        state.counters["p99_ms"] = percentile(latencies, 0.99);
        state.counters["delivered_fps"] = double(decoded) / wall;
        state.counters["cpu_cores"] = cpu / wall;
        state.counters["matched"] = double(latencies.size());
        state.counters["encoded_p50_ms"] = percentile(encoded, 0.50);
        state.counters["encoded_p99_ms"] = percentile(encoded, 0.99);
        state.counters["frame_kB_p50"] = percentile(frameBytes, 0.50) / 1000;
    }
    drawing = false;
    painter.join();
    state.counters["cpu_cores_without_drawing"] = state.counters["cpu_cores"] - drawingCpu.load() / 12.0;
    auto counts = capture->counts();
    state.counters["captured_kept"] = double(counts.kept);
    state.counters["captured_paced"] = double(counts.paced);
    state.counters["captured_unchanged"] = double(counts.unchanged);
    state.counters["target_mbps"] = double(host->targetBitrate()) / 1e6;
    EncoderCounters::setOnFrame(nullptr);
    capture->stop();
    host->close();
    viewer->close();
}

BENCHMARK(MediaPath)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
