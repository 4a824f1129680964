// What a captured picture costs before x264 sees it, at 1280x720 and 1920x1080: the copy out
// of the shared-memory grab into a frame of the capture's own, and the conversion of that
// frame to 4:2:0 in the encoder's planes. Together they say what converting straight from
// the grab could save. Run it pinned as the media path runs: taskset -c 0,1 CaptureCopyBench

#include "DuvoPlatform/Video/FrameConverter.h"
#include "DuvoPlatform/Video/VideoFrame.h"
#include "DuvoPlatform/tests/TestPicture.h"

#include <benchmark/benchmark.h>

#include <cstring>

namespace {

using namespace duvo;

// A grab's rows sit in a segment of their own; the capture copies them row by row, as the
// server's row length may differ from the frame's.
void CopyOutOfTheGrab(benchmark::State& state) {
    const int width = int(state.range(0)), height = int(state.range(1));
    const VideoFrame grab = testing::movingPicture(width, height, 0);
    VideoFrame frame = VideoFrame::make(width, height);
    for (auto _ : state) {
        for (int y = 0; y < height; ++y) std::memcpy(frame.row(y), grab.row(y), std::size_t(width) * 4);
        benchmark::DoNotOptimize(frame.pixels.get());
        benchmark::ClobberMemory();
    }
}

void ConvertToTheEncodersForm(benchmark::State& state) {
    const int width = int(state.range(0)), height = int(state.range(1));
    const VideoFrame frame = testing::movingPicture(width, height, 0);
    const YuvFrame planes = YuvFrame::make(width, height);
    FrameConverter converter;
    for (auto _ : state) {
        converter.capturedFormat(frame, planes);
        benchmark::DoNotOptimize(planes.planes[0]);
        benchmark::ClobberMemory();
    }
}

// A mostly still window: only a band of 32 rows changed (a line of text typed, a cursor).
void ConvertOnlyTheChangedRows(benchmark::State& state) {
    const int width = int(state.range(0)), height = int(state.range(1));
    const VideoFrame frame = testing::movingPicture(width, height, 0);
    const YuvFrame planes = YuvFrame::make(width, height);
    FrameConverter converter;
    for (auto _ : state) {
        converter.capturedFormat(frame, planes, height / 2, height / 2 + 32);
        benchmark::DoNotOptimize(planes.planes[0]);
        benchmark::ClobberMemory();
    }
}

BENCHMARK(CopyOutOfTheGrab)->Args({1280, 720})->Args({1920, 1080})->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(ConvertToTheEncodersForm)->Args({1280, 720})->Args({1920, 1080})->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(ConvertOnlyTheChangedRows)->Args({1280, 720})->Args({1920, 1080})->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
