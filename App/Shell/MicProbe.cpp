/*
 * Lists the sound server's recording sources and test-records from one of them. run() takes the
 * list from inputs(), picks a source by its shown name, opens it by its uid and feeds two seconds
 * of samples to a SoundSender, whose send hook only adds up packet sizes. Both functions block the
 * calling thread: inputs() turns its own PulseAudio main loop by hand, and run() waits in each
 * read.
 */
#include "App/Shell/MicProbe.h"

#include "DuvoKit/Sound/SoundSender.h"
#include "DuvoPlatform/Support/EventLog.h"

#include <pulse/error.h>
#include <pulse/introspect.h>
#include <pulse/mainloop.h>
#include <pulse/simple.h>

#include <array>
#include <cstdint>
#include <memory>

namespace duvo::MicProbe {

namespace {

constexpr std::uint32_t rate = 48000;
constexpr int channels = 2;
// 480 frames at 48000 a second are 10 ms of sound.
constexpr std::uint32_t framesPerRead = 480;

struct Listing {
    std::vector<Input> inputs;
    bool done = false;
};

void addSource(pa_context*, const pa_source_info* info, int eol, void* data) {
    auto* listing = static_cast<Listing*>(data);
    // A non-zero `eol` means the end of the list or an error. Both must set `done`, or the loop in
    // inputs() would go on waiting.
    if (eol != 0 || !info) {
        listing->done = true;
        return;
    }
    if (info->monitor_of_sink != PA_INVALID_INDEX) return;
    listing->inputs.push_back({info->description ? info->description : info->name, info->name});
}

}  // namespace

std::vector<Input> inputs() {
    // Declared before the context so that it is destroyed after it: the context works through this
    // loop's API.
    std::unique_ptr<pa_mainloop, decltype(&pa_mainloop_free)> loop(pa_mainloop_new(), pa_mainloop_free);
    if (!loop) return {};
    std::unique_ptr<pa_context, decltype(&pa_context_unref)> context(
        pa_context_new(pa_mainloop_get_api(loop.get()), "Duvo"), pa_context_unref);
    if (!context || pa_context_connect(context.get(), nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) return {};
    for (;;) {
        const auto state = pa_context_get_state(context.get());
        if (state == PA_CONTEXT_READY) break;
        // The connection is made step by step inside the loop, so each turn waits for an event; a
        // failed or ended connection gives an empty list.
        if (!PA_CONTEXT_IS_GOOD(state) || pa_mainloop_iterate(loop.get(), 1, nullptr) < 0) return {};
    }
    Listing listing;
    std::unique_ptr<pa_operation, decltype(&pa_operation_unref)> operation(
        pa_context_get_source_info_list(context.get(), addSource, &listing), pa_operation_unref);
    while (operation && !listing.done) {
        if (pa_mainloop_iterate(loop.get(), 1, nullptr) < 0) break;
    }
    pa_context_disconnect(context.get());
    return listing.inputs;
}

int run(const std::string& wanted) {
    const auto all = inputs();
    const auto* chosen = [&]() -> const Input* {
        for (const auto& input : all) {
            // The match is case-sensitive and the first one wins; an empty `wanted` matches the
            // first input.
            if (input.name.find(wanted) != std::string::npos) return &input;
        }
        return nullptr;
    }();
    if (!chosen) {
        EventLog::write("app", "mic probe: no input named " + wanted);
        return 1;
    }

    const pa_sample_spec format{PA_SAMPLE_FLOAT32LE, rate, channels};
    int error = 0;
    std::unique_ptr<pa_simple, decltype(&pa_simple_free)> stream(
        pa_simple_new(nullptr, "Duvo", PA_STREAM_RECORD, chosen->uid.c_str(), "mic probe", &format, nullptr, nullptr,
                      &error),
        pa_simple_free);
    if (!stream) {
        // A sender that never started sent nothing: that is a failure, not a silent device.
        EventLog::write("app", "mic probe: " + chosen->name + " failed: " + pa_strerror(error));
        return 2;
    }
    std::uint64_t sent = 0;
    SoundSender sender;
    sender.send = [&sent](const Bytes& packet) { sent += packet.size(); };
    std::array<float, framesPerRead * channels> block{};
    // 2 × 48000 / 480 makes 200 reads of 960 floats each. A read that fails midway ends the probe
    // with 2 and logs no byte count.
    for (std::uint32_t read = 0; read < 2 * rate; read += framesPerRead) {
        if (pa_simple_read(stream.get(), block.data(), sizeof block, &error) < 0) {
            EventLog::write("app", "mic probe: " + chosen->name + " failed: " + pa_strerror(error));
            return 2;
        }
        sender.add(block);
    }
    EventLog::write("app", "mic probe: " + chosen->name + " sent " + std::to_string(sent) + " bytes in 2 s");
    return 0;
}

}  // namespace duvo::MicProbe
