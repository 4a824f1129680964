// The host's sound to the viewer and the viewer's microphone to the host, over loopback, with
// the audio driver inside a private PipeWire: run as
// `scripts/test-env scripts/with-pipewire <module folder> AudioLinkBench [s]`.
//
// Microphone path: the viewer's beeping tone → link → feed → Duvo Microphone, read by a
// recorder in this process. Speaker path (the host's whole sound): an application's beeps →
// Duvo Speaker → tap → link → the viewer's player. Window path (a shared window's sound):
// another process's beeps on the default output, recorded as the host records a window's
// application, sent over a transport of their own, played by a player made as the viewer
// makes a window's. Reports each path's onset delay p50/p95, late packets and missing frames,
// the delay at each stage along the path (where the time goes), the process's CPU over the run
// and that of each thread the links run on. With DUVO_BENCH_DEPTHS set it prints each link
// player's buffered depth against its target every second (the window player's too). Goals on loopback: p50 at most
// 40 ms, p95 at most 60 ms, no missing frames in 60 s; CPU per link under 5 % of one core.

#include "App/Host/HostAudioLink.h"
#include "App/Host/MicrophoneFeed.h"
#include "BenchSupport.h"
#include "TransportPair.h"
#include "DuvoKit/SelfCheck/ToneDetector.h"
#include "DuvoKit/Link/LinkBudget.h"
#include "DuvoKit/Sound/SoundJitterBuffer.h"
#include "DuvoKit/Sound/SoundPacket.h"
#include "DuvoKit/Sound/SoundSender.h"
#include "DuvoPlatform/Capture/WindowSound.h"
#include "DuvoPlatform/Media/MediaTransport.h"
#include "DuvoPlatform/Sound/AudioDevices.h"
#include "DuvoPlatform/Sound/MicrophoneSender.h"
#include "DuvoPlatform/Sound/SoundPlayer.h"

#include <QCoreApplication>

#include <pulse/simple.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <numbers>
#include <optional>
#include <span>
#include <sstream>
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
    return pa_simple_new(nullptr, "DuvoBench", direction, device.empty() ? nullptr : device.c_str(), "bench", &format,
                         nullptr, &attributes, &error);
}

// Plays a 40 ms beep of 1 kHz at the start of every second to `device` (the default output
// when empty) until `stop`, telling `beep` when each is heard: once what is queued ahead of it
// has played, on the monotonic clock.
void playBeeps(const std::string& device, const std::atomic<bool>& stop, const std::function<void(double)>& beep) {
    pa_simple* stream = openStream(PA_STREAM_PLAYBACK, device);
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
        if (beepStarts) beep(bench::seconds() + double(pa_simple_get_latency(stream, &error)) / 1e6 - 0.005);
    }
    pa_simple_free(stream);
}

// The monotonic clock minus the wall clock, read once: the microphone's beeps are stamped on
// the wall clock, every stage on the monotonic one.
const double wallToMonotonic = bench::seconds() - wallSeconds();

struct Onsets {
    std::mutex lock;
    std::vector<double> sent;   // beep starts
    std::vector<double> heard;  // onsets found
    void add(std::vector<double> Onsets::*list, double at) {
        std::lock_guard guard(lock);
        (this->*list).push_back(at);
    }
    // The delay of each onset after the newest beep before it.
    std::vector<double> delays(const std::vector<double>& onsets) {
        std::lock_guard guard(lock);
        std::vector<double> found;
        for (const double at : onsets) {
            double best = -1;
            for (const double beep : sent) {
                if (beep <= at && beep > best) best = beep;
            }
            if (best >= 0 && at - best < 0.9) found.push_back(at - best);
        }
        return found;
    }
    std::vector<double> delays() {
        std::vector<double> copy;
        {
            std::lock_guard guard(lock);
            copy = heard;
        }
        return delays(copy);
    }
};

// Where along a path the beeps' onsets are seen, each stage on the monotonic clock: how far
// behind the beep each stage is tells where the time goes.
struct Stages {
    struct Stage {
        const char* name;
        ToneDetector detector{1000, 48'000};
        std::vector<double> onsets;
    };
    std::mutex lock;
    std::vector<Stage> stages;
    explicit Stages(std::initializer_list<const char*> names) {
        for (const char* name : names) stages.push_back(Stage{name});
    }
    void see(std::size_t stage, std::span<const float> interleaved, double time) {
        std::lock_guard guard(lock);
        auto& s = stages[stage];
        if (auto onset = s.detector.onset(interleaved, 2, time)) s.onsets.push_back(*onset);
    }
    void seePacket(std::size_t stage, const Bytes& message, double time) {
        const auto packet = SoundPacket::parse(message);
        if (!packet) return;
        std::vector<float> samples(packet->samples.size());
        for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = float(packet->samples[i]) / 32768.0f;
        see(stage, samples, time);
    }
    void report(Onsets& onsets, double shift) {
        std::lock_guard guard(lock);
        for (const auto& stage : stages) {
            auto moved = stage.onsets;
            for (double& at : moved) at += shift;
            const auto delays = onsets.delays(moved);
            std::printf("  %-44s %4zu onsets, p50 %6.1f ms, p95 %6.1f ms\n", stage.name, delays.size(),
                        bench::percentile(delays, 0.5) * 1000, bench::percentile(delays, 0.95) * 1000);
        }
    }
};

// How far a recording has fallen behind its own clock, in frames: the application's stream gives
// the monitor nothing for a graph cycle it did not fill (an underrun of its own, which the host
// plays as silence too), and the recording's count of frames stays behind real time from then
// on. The lag is the least over a quarter of a second, so late but whole deliveries do not count;
// what it has grown since the first quarter is what the source never produced.
struct RecordingLag {
    std::mutex lock;
    std::optional<double> first;
    double frames = 0;
    double windowStart = 0;
    double windowLeast = 0;
    std::optional<double> baseline;
    double latest = 0;
    void add(double time, std::size_t count, double rate) {
        std::lock_guard guard(lock);
        if (!first) {
            first = time;
            windowStart = time;
            windowLeast = 1e18;
        }
        frames += double(count);
        windowLeast = std::min(windowLeast, (time - *first) * rate - frames);
        if (time - windowStart < 0.25) return;
        if (!baseline) baseline = windowLeast;
        latest = windowLeast;
        windowStart = time;
        windowLeast = 1e18;
    }
    double lost() {
        std::lock_guard guard(lock);
        return baseline ? std::max(0.0, latest - *baseline) : 0;
    }
};

// CPU seconds of each of this process's threads by name (several threads may share one).
std::map<std::string, double> threadCpu() {
    std::map<std::string, double> byName;
    const double tick = double(sysconf(_SC_CLK_TCK));
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream commFile(task.path() / "comm");
        std::string name;
        std::getline(commFile, name);
        std::ifstream statFile(task.path() / "stat");
        std::string stat((std::istreambuf_iterator<char>(statFile)), std::istreambuf_iterator<char>());
        // The fields after the name in parentheses: state is the 3rd, utime and stime the 14th and 15th.
        const auto close = stat.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream fields(stat.substr(close + 2));
        std::string field;
        double ticks = 0;
        for (int index = 3; index <= 15 && fields >> field; ++index) {
            if (index >= 14) ticks += std::atof(field.c_str());
        }
        byName[name] += ticks / tick;
    }
    return byName;
}

// The threads that did the links' work (not the benchmark's own), over the run, largest first.
void reportThreads(const std::map<std::string, double>& before, const std::map<std::string, double>& after,
                   double elapsed) {
    std::vector<std::pair<double, std::string>> used;
    double links = 0;
    for (const auto& [name, seconds] : after) {
        const auto was = before.find(name);
        const double spent = seconds - (was == before.end() ? 0 : was->second);
        if (name.starts_with("bench-")) continue;
        used.emplace_back(spent, name);
        links += spent;
    }
    std::sort(used.rbegin(), used.rend());
    std::printf("CPU of the links' threads (both ends, both paths; the viewer's tone under \"AudioLinkBench\"): "
                "%.1f %% of one core\n",
                links / elapsed * 100);
    for (const auto& [spent, name] : used) {
        if (spent / elapsed >= 0.002) std::printf("  %-16s %5.1f %%\n", name.c_str(), spent / elapsed * 100);
    }
}

void report(const char* path, Onsets& onsets, const SoundPlayer::State& state) {
    const auto delays = onsets.delays();
    std::printf("%s: %zu beeps, %zu onsets; onset delay p50 %.1f ms, p95 %.1f ms; late %lld, missing frames %lld; "
                "buffer target %.0f ms\n",
                path, onsets.sent.size(), delays.size(), bench::percentile(delays, 0.5) * 1000,
                bench::percentile(delays, 0.95) * 1000, static_cast<long long>(state.late),
                static_cast<long long>(state.missing), state.target * 1000);
}

}  // namespace

// The window path's application: a process of its own, since a window's sound is recorded by
// the process that plays it. Prints when each beep is heard, a line each, until it is ended.
int playWindowBeeps() {
    ::signal(SIGPIPE, SIG_DFL);
    const std::atomic<bool> never = false;
    playBeeps("", never, [](double at) {
        std::printf("%.6f\n", at);
        std::fflush(stdout);
    });
    return 0;
}

// Starts this program again as the window path's application; its beeps' times come through
// `output`.
pid_t startWindowApplication(int& output) {
    int pipe[2];
    if (::pipe(pipe) != 0) return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipe[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, pipe[0]);
    char name[] = "AudioLinkBench", mode[] = "--beeps";
    char* arguments[] = {name, mode, nullptr};
    pid_t child = -1;
    if (posix_spawn(&child, "/proc/self/exe", &actions, nullptr, arguments, environ) != 0) child = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipe[1]);
    output = pipe[0];
    return child;
}

int main(int argc, char** argv) {
    if (argc > 1 && std::string_view(argv[1]) == "--beeps") return playWindowBeeps();
    QCoreApplication qt(argc, argv);
    const double duration = argc > 1 ? std::atof(argv[1]) : 60.0;
    if (!AudioDevices::microphoneInstalled()) {
        std::fprintf(stderr, "AudioLinkBench: the audio driver's devices are not there (scripts/with-pipewire)\n");
        return 77;
    }
    std::vector<Signal> toViewer;
    Stages microphoneStages{"host transport receives", "feed player renders", "feed player plays (+ output latency)"};
    Stages speakerStages{"tap recorder sends", "viewer transport receives", "viewer player renders",
                         "viewer player plays (+ output latency)"};
    HostAudioLink::Parts parts;
    std::shared_ptr<MediaTransport> hostTransport;
    parts.transport = [&] {
        hostTransport = MediaTransport::make(MediaTransport::Role::host, LinkBudget::unmeasured, true, false);
        return hostTransport;
    };
    parts.feed = [&](SoundPlayer& player) {
        player.onPlayed([&](const float* samples, std::size_t frames, double time, float) {
            const double now = bench::seconds();
            microphoneStages.see(1, std::span(samples, 2 * frames), now);
            microphoneStages.see(2, std::span(samples, 2 * frames), time);
        });
        MicrophoneFeed::startOnFeed(player);
    };
    parts.speaker = [&](std::function<void(const Bytes&)> send) {
        auto sender = std::make_unique<MicrophoneSender>(true, [&, send](const Bytes& packet) {
            speakerStages.seePacket(0, packet, bench::seconds());
            send(packet);
        });
        sender->start(std::string(AudioDevices::speakerTapUID));
        return sender;
    };
    auto link = HostAudioLink::make(Uuid::random(), [&](const Signal& message) { toViewer.push_back(message); }, parts);
    auto viewer = MediaTransport::make(MediaTransport::Role::viewer, LinkBudget::unmeasured, true, false);
    std::atomic<bool> connected = false;
    viewer->onConnected = [&] { connected = true; };
    viewer->onCandidate = [&](const std::string& sdp, const std::optional<std::string>& mid, std::int32_t line) {
        link->add(sdp, mid, line);
    };
    auto player = std::make_shared<SoundPlayer>(SoundJitterBuffer::microphoneQuantile, SoundJitterBuffer::microphoneMinimum);
    viewer->onSound = [player, &speakerStages](const Bytes& message) {
        speakerStages.seePacket(1, message, bench::seconds());
        player->push(message);
    };
    link->start();
    // The host's receiving end, seen before the feed takes the packet.
    hostTransport->onSound = [&, deliver = hostTransport->onSound](const Bytes& message) {
        microphoneStages.seePacket(0, message, bench::seconds());
        deliver(message);
    };
    // The offer is made without waiting for webrtcbin: it goes out a little later.
    std::optional<std::string> offer;
    bench::spinUntil(
        [&] {
            for (const auto& message : toViewer) {
                if (const auto* made = message.as<Signal::Offer>(); made && !offer) offer = made->sdp;
            }
            return offer.has_value();
        },
        10);
    if (offer) link->accept(viewer->answer(*offer));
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

    // Window path: an application's beeps, recorded as the host records a shared window's
    // sound, sent over a transport of their own as a session sends them, played by a player
    // made as the viewer makes a window's.
    Stages windowStages{"window sound recorded", "viewer transport receives", "viewer player renders",
                        "viewer player plays (+ output latency)"};
    auto windowHost = MediaTransport::make(MediaTransport::Role::host, LinkBudget::unmeasured, true, false);
    auto windowViewer = MediaTransport::make(MediaTransport::Role::viewer, LinkBudget::unmeasured, true, false);
    std::atomic<bool> windowConnected = false;
    windowViewer->onConnected = [&] { windowConnected = true; };
    bench::join(windowHost, windowViewer);
    if (!bench::spinUntil([&] { return windowConnected.load(); }, 20)) {
        std::fprintf(stderr, "AudioLinkBench: the window's transport did not connect\n");
        return 1;
    }
    auto windowPlayer = std::make_shared<SoundPlayer>(std::nullopt, SoundJitterBuffer::minimumTarget);
    windowViewer->onSound = [windowPlayer, &windowStages](const Bytes& message) {
        windowStages.seePacket(1, message, bench::seconds());
        windowPlayer->push(message);
    };
    Onsets window;
    int beepTimes = -1;
    const pid_t windowApplication = startWindowApplication(beepTimes);
    std::thread beepReader([&window, beepTimes] {
        pthread_setname_np(pthread_self(), "bench-beeps");
        FILE* lines = fdopen(beepTimes, "r");
        if (!lines) return;
        double at = 0;
        while (std::fscanf(lines, "%lf", &at) == 1) window.add(&Onsets::sent, at);
        std::fclose(lines);
    });
    RecordingLag windowLag;
    SoundSender windowSender;
    windowSender.send = [windowHost](const Bytes& packet) { windowHost->sendSound(packet); };
    auto windowSound = WindowSound::start(windowApplication, [&](const WindowCapture::Sound& sound) {
        windowStages.see(0, sound.samples, bench::seconds());
        windowLag.add(bench::seconds(), sound.samples.size() / std::max<std::uint32_t>(sound.channels, 1), sound.rate);
        const std::span<const std::uint8_t> block(reinterpret_cast<const std::uint8_t*>(sound.samples.data()),
                                                  sound.samples.size() * sizeof(float));
        const std::size_t channels = std::max<std::uint32_t>(sound.channels, 1);
        windowSender.add(SoundSender::Format{sound.rate, true, 32, sound.channels, true}, std::span(&block, 1),
                         sound.samples.size() / channels);
    });
    ToneDetector windowDetector(1000, 48'000);
    windowPlayer->onPlayed([&](const float* samples, std::size_t frames, double time, float) {
        if (auto onset = windowDetector.onset(std::span(samples, 2 * frames), 2, time)) window.add(&Onsets::heard, *onset);
        windowStages.see(2, std::span(samples, 2 * frames), bench::seconds());
        windowStages.see(3, std::span(samples, 2 * frames), time);
    });
    windowPlayer->start();

    const double cpuStart = bench::processCpu();
    const auto threadsStart = threadCpu();
    const double start = bench::seconds();
    std::atomic<bool> stop = false;

    // Microphone path, on the wall clock the tone's beeps are stamped with.
    Onsets microphone;
    std::thread recorder([&] {
        pthread_setname_np(pthread_self(), "bench-recorder");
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
        speakerStages.see(2, std::span(samples, 2 * frames), bench::seconds());
        speakerStages.see(3, std::span(samples, 2 * frames), time);
    });
    player->start();
    std::thread application([&] {
        pthread_setname_np(pthread_self(), "bench-app");
        playBeeps(std::string(AudioDevices::speakerUID), stop, [&](double at) { speaker.add(&Onsets::sent, at); });
    });
    link->startSpeaker();

    // The main thread from here on only waits: named apart from the threads it started (which
    // took its name), so that its polling is not counted as the links' work.
    pthread_setname_np(pthread_self(), "bench-main");
    // Each player's buffered depth against its target, once a second.
    double nextLine = start + 1;
    bench::spinUntil(
        [&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            const double now = bench::seconds();
            if (std::getenv("DUVO_BENCH_DEPTHS") && now >= nextLine) {
                nextLine += 1;
                const auto feedPlayer = link->feed()->player();
                const auto mic = feedPlayer ? feedPlayer->state() : SoundPlayer::State{};
                const auto out = player->state();
                const auto shown = windowPlayer->state();
                std::printf("%5.1f s: feed depth %4.0f ms (target %3.0f, missing %lld); viewer depth %4.0f ms (target %3.0f, "
                            "missing %lld); window depth %4.0f ms (target %3.0f, missing %lld)\n",
                            now - start, mic.depth * 1000, mic.target * 1000, static_cast<long long>(mic.missing),
                            out.depth * 1000, out.target * 1000, static_cast<long long>(out.missing),
                            shown.depth * 1000, shown.target * 1000, static_cast<long long>(shown.missing));
            }
            return now - start >= duration;
        },
        duration + 5);
    // The players' counts as the measured time ends: once the senders stop, each player runs
    // dry until it is stopped, and frames made then are not the path's.
    const auto feedAtEnd = link->feed()->player();
    const auto microphoneState = feedAtEnd ? feedAtEnd->state() : SoundPlayer::State{};
    const auto speakerState = player->state();
    const auto windowState = windowPlayer->state();
    stop = true;
    tone.stop();
    link->stopSpeaker();
    recorder.join();
    application.join();
    windowSound.reset();
    if (windowApplication > 0) {
        ::kill(windowApplication, SIGTERM);
        ::waitpid(windowApplication, nullptr, 0);
    }
    beepReader.join();
    const double cpu = bench::processCpu() - cpuStart;
    const auto threadsEnd = threadCpu();
    const double elapsed = bench::seconds() - start;

    report("microphone path", microphone, microphoneState);
    microphoneStages.report(microphone, -wallToMonotonic);
    report("speaker path", speaker, speakerState);
    speakerStages.report(speaker, 0);
    report("window sound path", window, windowState);
    windowStages.report(window, 0);
    std::printf("  frames the application's stream never gave its recording (underruns of its own): %.0f\n",
                windowLag.lost());
    std::printf("CPU of the whole process (both ends, both paths, the fixtures): %.1f %% of one core over %.0f s\n",
                cpu / elapsed * 100, elapsed);
    reportThreads(threadsStart, threadsEnd, elapsed);
    viewer->close();
    link->close();
    player->stop();
    windowViewer->close();
    windowHost->close();
    windowPlayer->stop();
    return 0;
}
