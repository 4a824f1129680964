// Sixteen paired viewers connect to a sharing host controller at once over TLS 1.3 on
// 127.0.0.1 and authenticate with their tokens: the time from each connect to its
// `authorized` answer (p50, p95), and the longest stall of the host's main thread meanwhile
// (the largest gap between ticks of a 1 ms timer, less the 1 ms). The viewers run on a thread
// of their own, as the other Macs would. Run it inside scripts/test-env.

#include "App/Host/HostController.h"
#include "DuvoKit/Core/Json.h"
#include "DuvoKit/Core/Percentile.h"
#include "bench/support/PrivateHome.h"
#include "DuvoKit/Pairing/PairingCode.h"
#include "DuvoKit/Pairing/ViewerHandshake.h"
#include "DuvoPlatform/Link/SignalConnection.h"
#include "DuvoPlatform/Secrets/FileStore.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QThread>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <vector>

namespace {

using namespace duvo;
using Clock = std::chrono::steady_clock;

// Each iteration stores sixteen viewer records, starts a host that reads the same store, and lets
// a second thread connect all the viewers while the main thread keeps turning the event loop that
// serves the host. The viewers' thread collects its times under a lock and counts finished viewers
// in an atomic, which the main thread polls. Only then are the percentiles taken, and the thread
// is joined before the host and its folder go.
constexpr int viewerCount = 16;

struct PairedViewer {
    Uuid deviceID = Uuid::random();
    std::string token = PairingCode::nonce();
};

// The viewers' side: one thread with its own event loop and sixteen connections.
class Viewers {
public:
    std::vector<double> milliseconds;
    std::vector<double> readyMilliseconds;
    std::atomic<int> done{0};
    QThread* thread = nullptr;

    void start(std::uint16_t port, const std::string& certificate, const std::vector<PairedViewer>& paired) {
        // The port, certificate and records are copied because the thread uses them after `start`
        // has returned. `this` is not, so the object must outlive the thread; the benchmark waits
        // for it before leaving the scope.
        thread = QThread::create([this, port, certificate, paired] {
            QEventLoop loop;
            std::vector<std::shared_ptr<SignalConnection>> connections;
            std::vector<std::unique_ptr<ViewerHandshake>> handshakes;
            for (const auto& viewer : paired) {
                auto connection = SignalConnection::make(SignalConnection::Endpoint{"127.0.0.1", port});
                auto handshake = std::make_unique<ViewerHandshake>(ViewerHandshake::Mode::reconnect, certificate,
                                                                   "Viewer", viewer.deviceID, std::nullopt);
                // Taken before `start()`, so both measured times include the TCP connect and the
                // TLS handshake.
                const auto begin = Clock::now();
                const std::vector<TrustedHost> hosts{TrustedHost{certificate, viewer.token, "Bench", Date{}, 0}};
                // Plain pointers keep the connection's callback from owning the connection itself.
                // The two vectors hold both objects until the thread's function ends, and growing
                // them moves only the smart pointers, not what these point to.
                auto* raw = connection.get();
                auto* shake = handshake.get();
                connection->onSignal = [this, raw, shake, hosts, begin, &loop](const Signal& signal) {
                    for (const auto& event : shake->receive(signal, hosts)) {
                        if (const auto* send = event.as<ViewerHandshake::Send>()) raw->send(send->signal);
                        if (event.is<ViewerHandshake::Authenticated>()) {
                            {
                                std::lock_guard guard(lock);
                                milliseconds.push_back(
                                    std::chrono::duration<double, std::milli>(Clock::now() - begin).count());
                            }
                            // Counted after the time is stored, so a reader that sees 16 finds all
                            // sixteen times in place. `fetch_add` returns the old value: the last
                            // viewer gets 15, and 15 + 1 ends the loop.
                            if (done.fetch_add(1) + 1 == viewerCount) loop.quit();
                        }
                    }
                };
                connection->onReady = [this, begin] {
                    std::lock_guard guard(lock);
                    readyMilliseconds.push_back(std::chrono::duration<double, std::milli>(Clock::now() - begin).count());
                };
                connection->start();
                connections.push_back(std::move(connection));
                handshakes.push_back(std::move(handshake));
            }
            loop.exec();
            for (auto& connection : connections) connection->close("done");
        });
        thread->start();
    }

    // Guards the two vectors of times; `done` is atomic and needs no lock.
    std::mutex lock;
};

void BM_SixteenViewersAuthenticate(benchmark::State& state) {
    for (auto _ : state) {
        const auto folder = std::filesystem::temp_directory_path() / ("duvo-bench-" + Uuid::random().text());
        auto store = std::make_shared<FileStore>(folder);
        std::vector<PairedViewer> paired(viewerCount);
        std::vector<TrustedViewer> records;
        for (const auto& viewer : paired) {
            // The host's record holds only a digest of the token, while the viewer presents the
            // token itself.
            records.emplace_back(Uuid::random(), viewer.deviceID, "Viewer", PairingCode::digest(viewer.token),
                                 Permissions{.control = true}, Date{700'000'000});
        }
        const auto text = dumpJson(toJson(records));
        store->write(Bytes(text.begin(), text.end()), "trusted-viewers");
        // Static, so it is loaded in the first iteration only; later ones reuse the object,
        // although the folder it came from has been removed by then.
        static const auto identity = TLSIdentity::load(FileStore(folder / "identity"));

        HostController::Options options;
        // Port 0 lets the system choose a free one, which is read back with `host->port()` for the
        // viewers.
        options.port = 0;
        options.model = [] { return std::optional<std::string>("Bench1,1"); };
        auto host = HostController::make(identity, store, "Bench", options);
        host->setSharing(true);

        // The longest gap between ticks of the main thread's 1 ms timer.
        QElapsedTimer sinceTick;
        double longestGap = 0;
        QTimer ticker;
        ticker.setTimerType(Qt::PreciseTimer);
        QObject::connect(&ticker, &QTimer::timeout, [&] {
            longestGap = std::max(longestGap, sinceTick.nsecsElapsed() / 1e6);
            sinceTick.restart();
        });
        // Events left over from the setup are handled before the ticker starts, so they don't
        // count as a stall.
        QCoreApplication::processEvents();
        ticker.start(1);
        sinceTick.start();

        Viewers viewers;
        viewers.start(host->port(), identity.fingerprint, paired);
        // Waits for both sides: the viewers' own count and the host's list of connected ones. The
        // host is served from this thread, so blocking here instead of processing events would
        // hold up the answers being waited for.
        while (viewers.done.load() < viewerCount || host->connected().size() < viewerCount) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        }
        ticker.stop();

        const auto p50 = Percentile::of(viewers.milliseconds, 0.5).value_or(0);
        const auto p95 = Percentile::of(viewers.milliseconds, 0.95).value_or(0);
        // A longest gap of 3.4 ms gives a stall of 2.4 ms; a gap under 1 ms gives 0.
        const double stall = std::max(0.0, longestGap - 1.0);
        // How much of the wait is the TLS handshake alone.
        const auto ready50 = Percentile::of(viewers.readyMilliseconds, 0.5).value_or(0);
        // Overwritten in each iteration, so the counters end up with the last one's figures; the
        // printed line shows every iteration.
        state.counters["tls_ready_p50_ms"] = ready50;
        state.counters["p50_ms"] = p50;
        state.counters["p95_ms"] = p95;
        state.counters["longest_stall_ms"] = stall;
        std::printf("%d viewers: TLS ready p50 %.2f ms; connect to authorized p50 %.2f ms, p95 %.2f ms; "
                    "longest main-thread stall %.2f ms\n",
                    viewerCount, ready50, p50, p95, stall);

        while (!viewers.thread->isFinished()) QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        // Joins the thread before the delete, since a QThread must not be destroyed while it runs;
        // `QThread::create` leaves the object to its caller.
        viewers.thread->wait();
        delete viewers.thread;
        host->shutdown();
        host.reset();
        std::filesystem::remove_all(folder);
    }
}

// Real time, because the viewers' work is on another thread and the main thread's CPU time would
// leave it out.
BENCHMARK(BM_SixteenViewersAuthenticate)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) { return duvo::bench::runWithPrivateHome(argc, argv); }
