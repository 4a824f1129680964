/*
 * Runs a thread that plays one precomputed second of sound, a beep and then silence, over and over
 * until the destructor sets stop_ and joins. Just before each beep is written, the thread logs the
 * wall-clock time plus the stream's latency. If the sound server can't be reached, the thread ends
 * at once and no log file is opened.
 */
#include "Fixture/Beeper.h"

#include <pulse/error.h>
#include <pulse/simple.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <numbers>
#include <vector>

namespace duvo::fixture {

namespace {

constexpr int rate = 48'000;
constexpr int tone = 1000;
constexpr int beepFrames = rate / 10;

double wallMilliseconds() {
    return std::chrono::duration<double, std::milli>(std::chrono::system_clock::now().time_since_epoch()).count();
}

}  // namespace

Beeper::Beeper(std::optional<std::filesystem::path> log) : thread_([this, log] { run(log); }) {}

Beeper::~Beeper() {
    stop_ = true;
    thread_.join();
}

void Beeper::run(std::optional<std::filesystem::path> log) {
    pa_sample_spec format{PA_SAMPLE_S16LE, rate, 1};
    pa_buffer_attr attributes{};
    attributes.maxlength = std::uint32_t(-1);
    // In bytes: 2400 frames of 2 bytes make 4800. A short queue keeps writes close to what is
    // heard.
    attributes.tlength = std::uint32_t(rate / 20 * 2);  // 50 ms ahead at most
    attributes.prebuf = std::uint32_t(-1);
    attributes.minreq = std::uint32_t(-1);
    int error = 0;
    pa_simple* stream = pa_simple_new(nullptr, "Duvo Fixture", PA_STREAM_PLAYBACK, nullptr, "beeps", &format, nullptr,
                                      &attributes, &error);
    if (!stream) {
        std::fprintf(stderr, "duvo-fixture: no beeps: %s\n", pa_strerror(error));
        return;
    }
    std::FILE* file = log ? std::fopen(log->c_str(), "w") : nullptr;
    if (file) {
        std::fputs("beep_host_ms\n", file);
        std::fflush(file);
    }
    // One second: the beep, then quiet; written 10 ms at a time so that stopping is quick.
    std::vector<std::int16_t> second(rate, 0);
    for (int i = 0; i < beepFrames; ++i) {
        // 4800 frames hold exactly 100 cycles of 48 frames, so the beep ends near a zero crossing
        // and runs smoothly into the silence.
        second[std::size_t(i)] = std::int16_t(std::lround(0.8 * 32767 * std::sin(2 * std::numbers::pi * tone * i / rate)));
    }
    constexpr int chunk = rate / 100;
    while (!stop_) {
        for (int at = 0; at < rate && !stop_; at += chunk) {
            if (at == 0 && file) {
                // What is queued ahead of the beep plays first.
                const pa_usec_t latency = pa_simple_get_latency(stream, &error);
                // Latency comes in microseconds: 50,000 adds 50 ms. The flush lets a reader see
                // the line while the fixture still runs.
                std::fprintf(file, "%.1f\n", wallMilliseconds() + double(latency) / 1000);
                std::fflush(file);
            }
            if (pa_simple_write(stream, second.data() + at, chunk * sizeof(std::int16_t), &error) < 0) {
                // A failed write ends both loops, so the thread cleans up and beeps no more.
                stop_ = true;
            }
        }
    }
    if (file) std::fclose(file);
    pa_simple_free(stream);
}

}  // namespace duvo::fixture
