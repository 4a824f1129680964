// The host's audio link over loopback, both paths, with the audio driver inside a private
// PipeWire: run as `scripts/test-env scripts/with-pipewire <module folder> AudioLinkBench [s]`.
//
// Microphone path: the viewer's beeping tone → link → feed → Duvo Microphone, read by a
// recorder in this process. Speaker path: an application's beeps → Duvo Speaker → tap → link
// → the viewer's player. Reports each path's onset delay p50/p95, late packets and missing
// frames, and the process's CPU over the run. Goals on loopback: p50 under 80 ms, p95 under
// 120 ms, no missing frames; CPU per link under 5 % of one core.
#include "App/Host/HostAudioLink.h"
#include "BenchSupport.h"
#include "DuvoKit/SelfCheck/ToneDetector.h"
#include "DuvoKit/Sound/SoundJitterBuffer.h"
#include "DuvoPlatform/Media/MediaTransport.h"
#include "DuvoPlatform/Sound/AudioDevices.h"
#include "DuvoPlatform/Sound/MicrophoneSender.h"
#include "DuvoPlatform/Sound/SoundPlayer.h"

#include <QCoreApplication>

#include <pulse/simple.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <numbers>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace duvo;

double wallSeconds() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

pa_simple* openStream(pa_stream_direction_t direction, const std::string& device) {
    const pa_sample_spec format{PA_SAMPLE_FLOAT32LE, 48'000, 2};
    pa_buffer_attr attributes;
    attributes.maxlength = std::uint32_t(-1);
    attributes.tlength = 480 * 8;
    attributes.prebuf = std::uint32_t(-1);
    attributes.minreq = 240 * 8;
    attributes.fragsize = 240 * 8;
    int error = 0;
    return pa_simple_new(nullptr, "DuvoBench", direction, device.c_str(), "bench", &format, nullptr, &attributes, &error);
}

struct Onsets {
    std::mutex lock;
    std::vector<double> sent;   // beep starts
    std::vector<double> heard;  // onsets found
    std::vector<double> delays() {
        std::lock_guard guard(lock);
        std::vector<double> found;
        for (const double at : heard) {
            // The newest beep sent before the onset.
            double best = -1;
            for (const double beep : sent) {
                if (beep <= at && beep > best) best = beep;
            }
            if (best >= 0 && at - best < 0.9) found.push_back(at - best);
        }
        return found;
    }
};

void report(const char* path, Onsets& onsets, const SoundPlayer::State& state) {
    const auto delays = onsets.delays();
    std::printf("%s: %zu beeps, %zu onsets; onset delay p50 %.1f ms, p95 %.1f ms; late %lld, missing frames %lld\n",
                path, onsets.sent.size(), delays.size(), bench::percentile(delays, 0.5) * 1000,
                bench::percentile(delays, 0.95) * 1000, static_cast<long long>(state.late),
                static_cast<long long>(state.missing));
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication qt(argc, argv);
    const double duration = argc > 1 ? std::atof(argv[1]) : 60.0;
    if (!AudioDevices::microphoneInstalled()) {
        std::fprintf(stderr, "AudioLinkBench: the audio driver's devices are not there (scripts/with-pipewire)\n");
        return 77;
    }
    std::vector<Signal> toViewer;
    auto link = HostAudioLink::make(Uuid::random(), [&](const Signal& message) { toViewer.push_back(message); });
    auto viewer = MediaTransport::make(MediaTransport::Role::viewer, LinkBudget::unmeasured, true, false);
    std::atomic<bool> connected = false;
    viewer->onConnected = [&] { connected = true; };
    viewer->onCandidate = [&](const std::string& sdp, const std::optional<std::string>& mid, std::int32_t line) {
        link->add(sdp, mid, line);
    };
    auto player = std::make_shared<SoundPlayer>(SoundJitterBuffer::microphoneQuantile, SoundJitterBuffer::microphoneMinimum);
    viewer->onSound = [player](const Bytes& message) { player->push(message); };
    link->start();
    for (const auto& message : toViewer) {
        if (const auto* offer = message.as<Signal::Offer>()) link->accept(viewer->answer(offer->sdp));
    }
    std::size_t given = 0;
    if (!bench::spinUntil(
            [&] {
                for (; given < toViewer.size(); ++given) {
                    if (const auto* candidate = toViewer[given].as<Signal::Candidate>()) {
                        viewer->add(candidate->sdp, candidate->mid, candidate->line);
                    }
                }
                return connected.load();
            },
            20)) {
        std::fprintf(stderr, "AudioLinkBench: the link did not connect\n");
        return 1;
    }

    const double cpuStart = bench::processCpu();
    const double start = bench::seconds();
    std::atomic<bool> stop = false;

    // Microphone path, on the wall clock the tone's beeps are stamped with.
    Onsets microphone;
    std::thread recorder([&] {
        pa_simple* stream = openStream(PA_STREAM_RECORD, std::string(AudioDevices::microphoneUID));
        if (!stream) return;
        ToneDetector detector(1000, 48'000);
        std::vector<float> block(2 * 240);
        int error = 0;
        while (!stop) {
            if (pa_simple_read(stream, block.data(), block.size() * sizeof(float), &error) < 0) break;
            if (auto onset = detector.onset(block, 2, wallSeconds())) {
                std::lock_guard guard(microphone.lock);
                microphone.heard.push_back(*onset);
            }
        }
        pa_simple_free(stream);
    });
    MicrophoneSender tone(false, [transport = viewer](const Bytes& packet) { transport->sendSound(packet); });
    tone.onBeep = [&](double at) {
        std::lock_guard guard(microphone.lock);
        microphone.sent.push_back(at);
    };
    tone.startTone(false);

    // Speaker path, on the monotonic clock the player reports its blocks on.
    Onsets speaker;
    ToneDetector heardDetector(1000, 48'000);
    player->onPlayed([&](const float* samples, std::size_t frames, double time, float) {
        if (auto onset = heardDetector.onset(std::span(samples, 2 * frames), 2, time)) {
            std::lock_guard guard(speaker.lock);
            speaker.heard.push_back(*onset);
        }
    });
    player->start();
    std::thread application([&] {
        pa_simple* stream = openStream(PA_STREAM_PLAYBACK, std::string(AudioDevices::speakerUID));
        if (!stream) return;
        std::vector<float> block(2 * 240);
        std::uint64_t frame = 0;
        int error = 0;
        while (!stop) {
            const bool beepStarts = frame % 48'000 == 0;
            for (std::size_t i = 0; i < 240; ++i, ++frame) {
                const bool loud = frame % 48'000 < 1920;
                const auto value = loud ? float(0.5 * std::sin(2 * std::numbers::pi * double(frame % 48) / 48.0)) : 0.0f;
                block[2 * i] = value;
                block[2 * i + 1] = value;
            }
            if (pa_simple_write(stream, block.data(), block.size() * sizeof(float), &error) < 0) break;
            if (beepStarts) {
                // Heard once what is queued ahead of it has played.
                const pa_usec_t latency = pa_simple_get_latency(stream, &error);
                std::lock_guard guard(speaker.lock);
                speaker.sent.push_back(bench::seconds() + double(latency) / 1e6 - 0.005);
            }
        }
        pa_simple_free(stream);
    });
    link->startSpeaker();

    bench::spinUntil([&] { return bench::seconds() - start >= duration; }, duration + 5);
    stop = true;
    tone.stop();
    link->stopSpeaker();
    recorder.join();
    application.join();
    const double cpu = bench::processCpu() - cpuStart;
    const double elapsed = bench::seconds() - start;

    const auto feedPlayer = link->feed()->player();
    report("microphone path", microphone, feedPlayer ? feedPlayer->state() : SoundPlayer::State{});
    report("speaker path", speaker, player->state());
    std::printf("CPU of the whole process (both ends, both paths, the fixtures): %.1f %% of one core over %.0f s\n",
                cpu / elapsed * 100, elapsed);
    viewer->close();
    link->close();
    player->stop();
    return 0;
}
