// A host session opening a 1280 x 720 window in place, 20 times over: from `start` to the
// first frame the viewer's transport decodes, with the offer, answer and candidates crossing
// in this process on loopback. Prints p50 and p95 of that time, and the CPU one pass of the
// once-a-second statistics loop costs the process (as a share of one core). Run it under
// scripts/test-env (an X server, loopback only), pinned to two cores with taskset.

#include "App/Session/HostSession.h"
#include "DuvoPlatform/Media/MediaTransport.h"
#include "DuvoPlatform/Support/EventLog.h"

#include "bench/BenchSupport.h"

#include <QCoreApplication>
#include <QSettings>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <ctime>
#include <functional>
#include <vector>

// Xlib's macros come after every Qt header.
#include "DuvoPlatform/tests/FixtureWindow.h"

namespace {

using namespace duvo;
using namespace duvo::bench;

constexpr int width = 1280;
constexpr int height = 720;
constexpr int opens = 20;
constexpr int passes = 50;

// One session and one viewer transport joined in this process.
struct Opened {
    std::shared_ptr<HostSession> session;
    std::shared_ptr<MediaTransport> viewer;
    std::atomic<double> firstFrame{0};
    double connected = 0;
};

std::unique_ptr<Opened> open(const fixtures::FixtureWindow& window) {
    auto opened = std::make_unique<Opened>();
    const WindowInfo info{window.id(), "Duvo Bench", "org.example.bench", "Duvo fixture", double(width), double(height)};
    opened->viewer = MediaTransport::make(MediaTransport::Role::viewer, LinkBudget::unmeasured, false, true);
    auto* raw = opened.get();
    opened->viewer->onFrame = [raw](const YuvFrame&) {
        double expected = 0;
        raw->firstFrame.compare_exchange_strong(expected, seconds());
    };
    opened->viewer->onConnected = [raw] {
        if (raw->connected == 0) raw->connected = seconds();
    };
    opened->session = HostSession::make(Uuid::random(), info, LinkBudget::unmeasured);
    std::weak_ptr<MediaTransport> toViewer = opened->viewer;
    std::weak_ptr<HostSession> toHost = opened->session;
    opened->session->send = [toViewer, toHost](const Signal& message) {
        auto viewer = toViewer.lock();
        if (!viewer) return;
        if (auto candidate = message.as<Signal::Candidate>()) viewer->add(candidate->sdp, candidate->mid, candidate->line);
        if (auto offer = message.as<Signal::Offer>()) {
            // As the viewer does: its answer comes back through the signalling link, later.
            QMetaObject::invokeMethod(QCoreApplication::instance(), [toViewer, toHost, sdp = offer->sdp] {
                auto answering = toViewer.lock();
                auto host = toHost.lock();
                if (answering && host) host->accept(answering->answer(sdp));
            }, Qt::QueuedConnection);
        }
    };
    opened->viewer->onCandidate = [toHost](const std::string& sdp, const std::optional<std::string>& mid, std::int32_t line) {
        if (auto host = toHost.lock()) host->transport->add(sdp, mid, line);
    };
    return opened;
}

void HostSessionOpen(benchmark::State& state) {
    int argc = 1;
    char name[] = "HostSessionBench";
    char* argv[] = {name, nullptr};
    QCoreApplication application(argc, argv);
    QCoreApplication::setOrganizationName("DuvoBench");
    // The window has no sound of its own; looking for it is not what is measured.
    QSettings().setValue("DuvoAudio", false);

    fixtures::FixtureWindow window(width, height);
    window.fill(0x405060);

    std::vector<double> startToFrame;
    std::vector<double> startToConnected;
    double passCpu = 0;
    double passMainCpu = 0;
    for (auto _ : state) {
        // The first open of a process loads GStreamer's plugins (seconds): not counted.
        for (int i = -1; i < opens; ++i) {
            const double began = seconds();
            auto opened = open(window);
            opened->session->start(window.id());
            if (!spinUntil([&] { return opened->firstFrame.load() > 0; }, 10)) {
                state.SkipWithError("no frame arrived");
                return;
            }
            if (i >= 0) {
                startToFrame.push_back((opened->firstFrame.load() - began) * 1000);
                if (opened->connected > 0) startToConnected.push_back((opened->connected - began) * 1000);
            }
            if (i == opens - 1) {
                // The statistics loop's cost: passes back to back on a connected session whose
                // window does not change, once the resends after connecting are over. The
                // process figure includes webrtcbin's thread answering the statistics call.
                spinUntil([] { return false; }, 1.5);
                const double from = processCpu(), mainFrom = threadCpu();
                for (int pass = 0; pass < passes; ++pass) opened->session->logStatistics();
                passCpu = (processCpu() - from) / passes;
                passMainCpu = (threadCpu() - mainFrom) / passes;
            }
            opened->session->stop("closed by the viewer");
            opened->viewer->close();
        }
    }
    state.counters["start_to_frame_p50_ms"] = percentile(startToFrame, 0.5);
    state.counters["start_to_frame_p95_ms"] = percentile(startToFrame, 0.95);
    // The part of it the media connection takes to connect on loopback.
    state.counters["start_to_connected_p50_ms"] = percentile(startToConnected, 0.5);
    state.counters["statistics_pass_cpu_ms"] = passCpu * 1000;
    state.counters["statistics_pass_main_thread_cpu_ms"] = passMainCpu * 1000;
    // One pass a second: its CPU seconds per second are the share of a core.
    state.counters["statistics_loop_core_percent"] = passCpu * 100;
    QSettings().remove("DuvoAudio");
    EventLog::flush();
}

BENCHMARK(HostSessionOpen)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
