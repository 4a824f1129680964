// Time to encode and decode one signalling frame: a pointer move (the most frequent message)
// and a list of 200 windows (the largest regular one).

#include "DuvoKit/Protocol/Frame.h"

#include <benchmark/benchmark.h>

namespace {

using namespace duvo;

// Times the coding of two sample signals in both directions and reports the encoded size in bytes
// beside each time. Each capture builds its signal anew when its benchmark function is entered,
// before the timed loop, so building it costs the result nothing. The decoder's input comes from
// the encoder, so the two stay in step when the format changes.
Signal mouseMove() {
    return Signal::Input{Uuid::random(), {InputEvent::Mouse{InputEvent::Mouse::Kind::move, 0, 412.5, 300.25, 0}}};
}

Signal twoHundredWindows() {
    std::vector<WindowInfo> windows;
    for (std::uint32_t i = 0; i < 200; ++i) {
        // Names repeat every 20 entries and the last fields vary on their own cycles: i = 35 gives
        // id 1035, "Application 15", width 835, true and otherSpace.
        windows.emplace_back(1000 + i, "Application " + std::to_string(i % 20),
                             "org.example.app" + std::to_string(i % 20), "Document " + std::to_string(i) + ".txt",
                             800 + i, 600, "Built-in Display", i % 7 == 0,
                             i % 5 == 0 ? std::optional(WindowInfo::Place::otherSpace) : std::nullopt);
    }
    return Signal::Windows{windows};
}

void encode(benchmark::State& state, const Signal& signal) {
    // Built once outside the loop, so only `encoded()` and the string's release are timed.
    const Frame frame(signal);
    std::size_t bytes = 0;
    for (auto _ : state) {
        std::string body = frame.encoded();
        bytes = body.size();
        benchmark::DoNotOptimize(body);
    }
    state.counters["bytes"] = static_cast<double>(bytes);
}

void decode(benchmark::State& state, const Signal& signal) {
    const std::string body = Frame(signal).encoded();
    for (auto _ : state) {
        Signal decoded = Frame::decode(body);
        benchmark::DoNotOptimize(decoded);
    }
    state.counters["bytes"] = static_cast<double>(body.size());
}

BENCHMARK_CAPTURE(encode, mouseMove, mouseMove());
BENCHMARK_CAPTURE(decode, mouseMove, mouseMove());
BENCHMARK_CAPTURE(encode, windows200, twoHundredWindows());
BENCHMARK_CAPTURE(decode, windows200, twoHundredWindows());

}  // namespace

BENCHMARK_MAIN();
