// A sharing host controller serving one paired viewer over TLS on 127.0.0.1.
//  - Request to first frame: from the viewer sending `open` for a 1280×720 window of our own
//    to the first frame decoded by the viewer's transport in this process, over 50 opens
//    (p50, p95). The viewer answers the offer and trades candidates as it comes.
//  - 10,000 messages: a viewer on a thread of its own sends `input` and `iconsWanted`
//    alternately; the longest stall of the host's main thread meanwhile (the largest gap
//    between ticks of a 1 ms timer, less the 1 ms).
// Run it inside scripts/test-env.

#include "App/Host/HostController.h"
#include "DuvoKit/Core/Json.h"
#include "DuvoKit/Core/Percentile.h"
#include "DuvoKit/Pairing/PairingCode.h"
#include "DuvoKit/Pairing/ViewerHandshake.h"
#include "DuvoPlatform/Link/SignalConnection.h"
#include "DuvoPlatform/Media/MediaTransport.h"
#include "DuvoPlatform/Secrets/FileStore.h"
#include "bench/support/PrivateHome.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QThread>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <vector>

// Xlib's macros come after every Qt header.
#include "DuvoPlatform/tests/FixtureWindow.h"

namespace {

using namespace duvo;
using Clock = std::chrono::steady_clock;

// This is the most timings the percentiles can rest on, since an open that times out adds none.
constexpr int opens = 50;
constexpr int messages = 10'000;

// Fractional milliseconds on the steady clock, so a change of the wall clock during a run cannot
// bend a timing.
double since(Clock::time_point start) { return std::chrono::duration<double, std::milli>(Clock::now() - start).count(); }

// Turns the calling thread's event loop until `done` holds or the time is up. It does not tell
// which, so a caller that cares checks its own condition afterwards. `done` is tested before each
// turn, so a condition already met returns at once.
void spin(const std::function<bool()>& done, double seconds) {
    const auto end = Clock::now() + std::chrono::duration<double>(seconds);
    while (!done() && Clock::now() < end) QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
}

// A host with one paired viewer in its store.
struct Host {
    std::filesystem::path folder = std::filesystem::temp_directory_path() / ("duvo-bench-" + Uuid::random().text());
    Uuid deviceID = Uuid::random();
    // The viewer presents this token itself, while the host's stored record holds only its digest.
    std::string token = PairingCode::nonce();
    // Reads `folder` in its initialiser, so `folder` has to stay declared above it.
    TLSIdentity identity = TLSIdentity::load(FileStore(folder / "identity"));
    std::shared_ptr<HostController> controller;

    // The viewer's record is written before the controller is made on the same store, so it is
    // there whenever the controller looks.
    Host() {
        auto store = std::make_shared<FileStore>(folder);
        const std::vector<TrustedViewer> records{{Uuid::random(), deviceID, "Viewer", PairingCode::digest(token),
                                                  Permissions{.control = true}, Date{700'000'000}}};
        const auto text = dumpJson(toJson(records));
        store->write(Bytes(text.begin(), text.end()), "trusted-viewers");
        HostController::Options options;
        // Port 0 lets the system pick a free one; `connect` asks the controller which it got.
        options.port = 0;
        options.model = [] { return std::optional<std::string>("Bench1,1"); };
        controller = HostController::make(identity, store, "Bench", options);
        controller->setSharing(true);
    }
    // The controller is shut down and let go before its folder is removed. Members are destroyed
    // only after this body, so without the reset this reference would outlive the files.
    ~Host() {
        controller->shutdown();
        controller.reset();
        std::filesystem::remove_all(folder);
    }

    // A viewer connection on the calling thread; `onSignal` gets what follows authentication.
    std::shared_ptr<SignalConnection> connect(std::function<void(const Signal&)> onSignal, std::atomic<bool>& ready) {
        auto connection = SignalConnection::make(SignalConnection::Endpoint{"127.0.0.1", controller->port()});
        auto handshake = std::make_shared<ViewerHandshake>(ViewerHandshake::Mode::reconnect, identity.fingerprint,
                                                           "Viewer", deviceID, std::nullopt);
        const std::vector<TrustedHost> hosts{TrustedHost{identity.fingerprint, token, "Bench", Date{}, 0}};
        // The callback holds a plain pointer, because a shared one stored inside the connection's
        // own callback would be a cycle that keeps the connection alive.
        auto* raw = connection.get();
        // Signals go to the handshake until `ready` is set, and to `onSignal` from the next one
        // on. `ready` is held by reference, so it must outlive the connection's callbacks.
        connection->onSignal = [raw, handshake, hosts, onSignal, &ready](const Signal& signal) {
            if (ready) return onSignal(signal);
            for (const auto& event : handshake->receive(signal, hosts)) {
                if (const auto* send = event.as<ViewerHandshake::Send>()) raw->send(send->signal);
                if (event.is<ViewerHandshake::Authenticated>()) ready = true;
            }
        };
        connection->start();
        return connection;
    }
};

// Sets the window's class over a display connection of its own. With no display it returns and the
// window stays unnamed.
void nameApplication(std::uint32_t window) {
    Display* display = XOpenDisplay(nullptr);
    if (!display) return;
    XClassHint hint{const_cast<char*>("org.example.Bench"), const_cast<char*>("org.example.Bench")};
    XSetClassHint(display, Window(window), &hint);
    // Waits until the X server has handled the request, so the class is in place before the host
    // is asked for the window.
    XSync(display, 0);
    XCloseDisplay(display);
}

void BM_OpenToFirstFrame(benchmark::State& state) {
    // As the application does at start.
    MediaTransport::prepare();
    for (auto _ : state) {
        Host host;
        duvo::fixtures::FixtureWindow fixture(1280, 720);
        fixture.fill(0x3366CC);
        nameApplication(fixture.id());

        // `received` and `ready` are declared before `connection` because its callback refers to
        // both; locals are destroyed in reverse order.
        std::vector<Signal> received;
        std::atomic<bool> ready = false;
        auto connection = host.connect([&](const Signal& signal) { received.push_back(signal); }, ready);
        spin([&] { return ready.load(); }, 10);

        std::vector<double> milliseconds;
        std::uint32_t drawn = 0;
        for (int round = 0; round < opens; ++round) {
            // Each round has a transport of its own, made before the clock starts, so making it is
            // not part of the time.
            auto media = MediaTransport::make(MediaTransport::Role::viewer, LinkBudget::unmeasured, false, true);
            std::atomic<bool> framed = false;
            media->onFrame = [&](const YuvFrame&) { framed = true; };
            const auto session = Uuid::random();
            auto* raw = connection.get();
            media->onCandidate = [raw, session](const std::string& sdp, const std::optional<std::string>& mid,
                                                std::int32_t line) { raw->send(Signal::Candidate{session, sdp, mid, line}); };
            // `handled` is an index into `received`, so the two are reset together. Late signals
            // of an earlier round may still arrive, which is why the session is compared below.
            received.clear();
            std::size_t handled = 0;
            const auto start = Clock::now();
            connection->send(Signal::Open{session, fixture.id()});
            auto lastDraw = Clock::now();
            while (!framed && since(start) < 10'000) {
                for (; handled < received.size(); ++handled) {
                    // A copy, so the message stays valid even if `received` grows and moves its
                    // elements.
                    const auto message = received[handled];
                    if (const auto* offer = message.as<Signal::Offer>(); offer && offer->session == session) {
                        connection->send(Signal::Answer{session, media->answer(offer->sdp)});
                    } else if (const auto* candidate = message.as<Signal::Candidate>();
                               candidate && candidate->session == session) {
                        media->add(candidate->sdp, candidate->mid, candidate->line);
                    }
                }
                // The window changes at 60 frames a second, as a window in use does.
                if (since(lastDraw) >= 16) {
                    // The number runs on across rounds, so each drawing differs from the one
                    // before, and a new session does not start again at 1.
                    fixture.drawNumber(++drawn);
                    lastDraw = Clock::now();
                }
                QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
            }
            // A round without a frame in 10 seconds is left out of the percentiles and shows only
            // in the printed count, such as 48 of 50.
            if (framed) milliseconds.push_back(since(start));
            connection->send(Signal::Close{session, std::nullopt});
            media->close();
            // Waits up to 5 seconds for the host to share nothing, so the next open does not
            // overlap this session's end.
            spin([&] { return host.controller->shared().empty(); }, 5);
        }
        const auto p50 = Percentile::of(milliseconds, 0.5).value_or(0);
        const auto p95 = Percentile::of(milliseconds, 0.95).value_or(0);
        state.counters["p50_ms"] = p50;
        state.counters["p95_ms"] = p95;
        std::printf("open to first frame, 1280x720, %zu of %d opens: p50 %.1f ms, p95 %.1f ms\n", milliseconds.size(),
                    opens, p50, p95);
        connection->close("done");
    }
}

// The host runs on this thread's event loop and the viewer on another, so the viewer's own sending
// does not count as a stall.
void BM_TenThousandMessages(benchmark::State& state) {
    for (auto _ : state) {
        Host host;
        std::atomic<bool> done = false;
        std::atomic<bool> sending = false;
        auto* thread = QThread::create([&] {
            QEventLoop loop;
            std::atomic<bool> ready = false;
            std::int64_t linkTests = 0;
            std::shared_ptr<SignalConnection> connection;
            connection = host.connect(
                [&](const Signal& signal) {
                    if (signal.as<Signal::LinkTest>()) ++linkTests;
                    // The ping with value 1 is sent after the whole burst on the same ordered
                    // connection, so its pong is taken as the end of the burst.
                    if (const auto* pong = signal.as<Signal::ClockPong>(); pong && pong->sent == 1) {
                        done = true;
                        loop.quit();
                    }
                },
                ready);
            // The host's link test, sent as the viewer is let in, is over before the burst.
            while (!ready || linkTests < HostController::linkTestMessages) loop.processEvents(QEventLoop::AllEvents, 5);
            // Gaps count from here on, which keeps the handshake and the link test out of the
            // result.
            sending = true;
            const auto session = Uuid::random();
            for (int index = 0; index < messages; ++index) {
                if (index % 2 == 0) {
                    // The event list is empty and the session is a random one that was never
                    // opened.
                    connection->send(Signal::Input{session, {}});
                } else {
                    connection->send(Signal::IconsWanted{{"org.example.One", "org.example.Two"}});
                }
            }
            connection->send(Signal::ClockPing{1});
            loop.exec();
            connection->close("done");
        });

        QElapsedTimer sinceTick;
        double longestGap = 0;
        QTimer ticker;
        // Qt's default coarse timers may be off by some 5 percent; the gaps measured here need
        // millisecond accuracy.
        ticker.setTimerType(Qt::PreciseTimer);
        QObject::connect(&ticker, &QTimer::timeout, [&] {
            // A stall is seen at the first tick after it. A 12.5 ms gap between ticks is printed
            // as 11.5 ms.
            if (sending) longestGap = std::max(longestGap, double(sinceTick.nsecsElapsed()) / 1e6);
            sinceTick.restart();
        });
        ticker.start(1);
        sinceTick.start();
        const auto start = Clock::now();
        thread->start();
        // If 120 seconds pass first, `done` is still false and the line printed below says "NOT
        // all".
        spin([&] { return done.load(); }, 120);
        const double total = since(start);
        ticker.stop();
        while (!thread->isFinished()) QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        // The loop above keeps the host's events moving while the viewer closes; the thread must
        // have finished before it is deleted.
        thread->wait();
        delete thread;
        // A tick may come slightly early: a longest gap of 0.98 ms gives 0, not -0.02.
        const double stall = std::max(0.0, longestGap - 1.0);
        state.counters["longest_stall_ms"] = stall;
        std::printf("%d input/iconsWanted messages served in %.0f ms (%s); longest main-thread stall %.2f ms\n", messages,
                    total, done ? "all" : "NOT all", stall);
    }
}

// One iteration already holds all the opens, so the library must not repeat it. Real time is used
// because much of the time is spent waiting or on other threads.
BENCHMARK(BM_OpenToFirstFrame)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_TenThousandMessages)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) { return duvo::bench::runWithPrivateHome(argc, argv); }
