// Encodes and decodes 600 frames of a moving 1280x720 picture, one at a time as a live
// window would send them, and reports per frame the median and 99th percentile of the
// encode time (conversion from BGRA included), the decode time, the conversion of the
// decoded picture back to BGRA, and the encoded size. Run it pinned to two cores to see the
// host's budget: taskset -c 0,1 CodecBench

#include "DuvoPlatform/Video/FrameConverter.h"
#include "DuvoPlatform/Video/H264Decoder.h"
#include "DuvoPlatform/Video/H264Encoder.h"
#include "DuvoPlatform/tests/TestPicture.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <vector>

namespace {

using namespace duvo;

constexpr int width = 1280;
constexpr int height = 720;
constexpr int frameCount = 600;
constexpr std::int64_t bitrate = 10'000'000;

double percentile(std::vector<double> values, double fraction) {
    std::sort(values.begin(), values.end());
    auto index = std::size_t(fraction * double(values.size() - 1) + 0.5);
    return values[std::min(index, values.size() - 1)];
}

void EncodeDecode720p(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        std::vector<VideoFrame> pictures;
        for (int i = 0; i < 60; ++i) pictures.push_back(testing::movingPicture(width, height, i));
        auto encoder = H264Encoder::make(width, height, bitrate, 60);
        H264Decoder decoder;
        FrameConverter converter;
        std::vector<double> encodeMs, decodeMs, convertMs, bytes;
        H264Encoder::Output last;
        encoder->onOutput = [&](const H264Encoder::Output& output) { last = output; };
        decoder.onFrame = [&](const YuvFrame& frame, std::int64_t) {
            auto started = std::chrono::steady_clock::now();
            benchmark::DoNotOptimize(converter.bgra(frame));
            convertMs.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count());
        };
        state.ResumeTiming();

        for (int i = 0; i < frameCount; ++i) {
            // Sixty pictures, each moved on by a further step every lap, so no two frames match.
            VideoFrame picture = pictures[i % 60];
            if (i >= 60) picture = testing::movingPicture(width, height, i);
            encoder->encode(picture, i * 16'666'667LL, false, false);
            encoder->flush();
            encodeMs.push_back(last.encodeTime * 1000);
            bytes.push_back(double(last.sample.data.size()));

            Bytes unit;
            if (last.isKeyframe)
                for (const auto& set : last.sample.parameterSets) {
                    unit.insert(unit.end(), {0, 0, 0, 1});
                    unit.insert(unit.end(), set.begin(), set.end());
                }
            const Bytes& data = last.sample.data;
            for (std::size_t offset = 0; offset + 4 <= data.size();) {
                std::size_t length = (std::size_t(data[offset]) << 24) | (data[offset + 1] << 16) | (data[offset + 2] << 8) | data[offset + 3];
                unit.insert(unit.end(), {0, 0, 0, 1});
                unit.insert(unit.end(), data.begin() + std::ptrdiff_t(offset + 4), data.begin() + std::ptrdiff_t(offset + 4 + length));
                offset += 4 + length;
            }
            double before = decoder.counters().totalDecodeTime;
            decoder.decode(unit, i);
            decodeMs.push_back((decoder.counters().totalDecodeTime - before) * 1000);
        }

        state.counters["encode_p50_ms"] = percentile(encodeMs, 0.5);
        state.counters["encode_p99_ms"] = percentile(encodeMs, 0.99);
        state.counters["decode_p50_ms"] = percentile(decodeMs, 0.5);
        state.counters["decode_p99_ms"] = percentile(decodeMs, 0.99);
        state.counters["to_bgra_p50_ms"] = percentile(convertMs, 0.5);
        state.counters["to_bgra_p99_ms"] = percentile(convertMs, 0.99);
        state.counters["bytes_p50"] = percentile(bytes, 0.5);
        state.counters["bytes_p99"] = percentile(bytes, 0.99);
        state.counters["key_bytes"] = bytes.front();
    }
}

BENCHMARK(EncodeDecode720p)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
