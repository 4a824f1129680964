// A viewer controller's clock pings over TLS 1.3 on 127.0.0.1 to a host that answers each at
// once with its wall clock: the round trip of every pong (p50, p95) and the error of the
// clock offset the link settles on (both ends read the same clock, so the true offset is 0).
// The pings run on the controller's own schedule for 4 s. Run it inside scripts/test-env.

#include "App/Viewer/ViewerController.h"
#include "DuvoKit/Core/Json.h"
#include "DuvoKit/Core/Percentile.h"
#include "DuvoKit/Pairing/HostHandshake.h"
#include "DuvoKit/Pairing/PairingCode.h"
#include "DuvoPlatform/Link/SignalServer.h"
#include "DuvoPlatform/Secrets/FileStore.h"
#include "DuvoPlatform/Secrets/Secrets.h"
#include "bench/support/PrivateHome.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <vector>

namespace {

using namespace duvo;

// The system clock, not a steady one: its seconds count from an epoch both ends share, which a
// clock offset between them needs.
double wallSeconds() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// A host that lets the one paired viewer in and answers its pings.
struct AnsweringHost {
    std::shared_ptr<SignalServer> server = SignalServer::make();
    // The callbacks reach the connection through this member. Capturing the shared pointer in the
    // connection's own callbacks would make it own itself and never be freed.
    std::shared_ptr<SignalConnection> peer;
    std::optional<HostHandshake> handshake;
    // Must be filled before the viewer connects, since the handshake checks against this list.
    std::vector<TrustedViewer> viewers;
    bool authenticated = false;

    void start(const TLSIdentity& identity) {
        // The callbacks hold a plain pointer to this host, so it must stay in place while the
        // server can call them; the identity is copied in.
        server->onConnection = [this, identity](std::shared_ptr<SignalConnection> connection) {
            peer = connection;
            handshake.emplace("Bench", identity.fingerprint, Permissions{.control = true});
            connection->onReady = [this] { peer->send(handshake->challenge()); };
            connection->onSignal = [this](const Signal& signal) {
                // Pings are answered ahead of any handshake work. The viewer's own send time goes
                // back unchanged, so the round trip can be taken from one clock reading at each
                // end of the trip.
                if (const auto* ping = signal.as<Signal::ClockPing>()) {
                    peer->send(Signal::ClockPong{ping->sent, wallSeconds()});
                    return;
                }
                // Once the viewer is let in, everything but pings is dropped and the handshake
                // sees no more signals.
                if (authenticated) return;
                // One signal can yield several events, handled in order. The last argument
                // supplies no refusal.
                for (const auto& event : handshake->receive(signal, viewers, [] { return std::optional<Refusal>(); })) {
                    if (const auto* send = event.as<HostHandshake::Send>()) peer->send(send->signal);
                    if (event.is<HostHandshake::Authenticated>()) authenticated = true;
                }
            };
            // Started only after both callbacks are set, so no early signal is missed.
            connection->start();
        };
        // Port 0 lets the system pick a free one, which is read back through port() for the
        // address.
        server->start(identity, "Bench", 0, false);
    }
};

void BM_ClockPings(benchmark::State& state) {
    for (auto _ : state) {
        const auto folder = std::filesystem::temp_directory_path() / ("duvo-bench-" + Uuid::random().text());
        // Loaded in the first iteration and kept for the process. The second iteration has a new
        // folder but the same identity, so the removal of the first folder does not matter.
        static const auto identity = TLSIdentity::load(FileStore(folder / "identity"));
        const auto deviceID = Uuid::random();
        // The two ends store different forms of one secret: the host its digest, the viewer the
        // token itself.
        const auto token = PairingCode::nonce();
        AnsweringHost host;
        host.viewers.emplace_back(Uuid::random(), deviceID, "Viewer", PairingCode::digest(token),
                                  Permissions{.control = true}, Date{700'000'000});
        host.start(identity);
        auto store = std::make_shared<FileStore>(folder / "viewer");
        // The fingerprint must be the one the server presents and the token the one digested
        // above, or the reconnect would not match the host's record.
        const auto text = dumpJson(toJson(std::vector<TrustedHost>{TrustedHost{identity.fingerprint, token, "Bench", Date{}, 0}}));
        store->write(Bytes(text.begin(), text.end()), Secrets::trustedHostsAccount);
        ViewerController::Options options;
        options.model = [] { return std::optional<std::string>("Viewer1,1"); };
        auto viewer = ViewerController::make(store, "Viewer", deviceID, std::string(64, '0'), options);

        const auto address = "127.0.0.1:" + std::to_string(host.server->port());
        viewer->connect(address, ViewerController::Mode::reconnect);
        std::shared_ptr<HostLink> link;
        // Host and viewer both run on this thread, so the wait has to keep processing events;
        // sleeping here would stop both. The link can be null at first, hence the test before its
        // flag is read.
        while (!(link = viewer->link(address)) || !link->authenticated) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        }
        // Every pong's round trip as it reaches the controller.
        std::vector<double> roundTrips;
        // The controller's handler is kept and wrapped, because the link's clock still needs each
        // pong. The time is taken before the handler runs, so its work is not counted: sent at
        // 100.000 and seen at 100.002 gives 2 ms.
        auto deliver = link->connection->onSignal;
        link->connection->onSignal = [&roundTrips, deliver](const Signal& signal) {
            if (const auto* pong = signal.as<Signal::ClockPong>()) roundTrips.push_back((wallSeconds() - pong->sent) * 1000);
            deliver(signal);
        };
        QElapsedTimer running;
        running.start();
        while (running.elapsed() < 4000) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);

        // With no pongs the percentiles read 0, which only the printed pong count tells apart from
        // a fast link.
        const auto p50 = Percentile::of(roundTrips, 0.5).value_or(0);
        const auto p95 = Percentile::of(roundTrips, 0.95).value_or(0);
        double offsetError = 0;
        {
            std::lock_guard guard(link->clock->lock);
            // A link without an offset yet reports NaN instead of a perfect 0. An offset of
            // -0.0004 s reads as 0.4 ms.
            offsetError = std::abs(link->clock->clock.offset().value_or(NAN)) * 1000;
        }
        state.counters["round_trip_p50_ms"] = p50;
        state.counters["round_trip_p95_ms"] = p95;
        state.counters["offset_error_ms"] = offsetError;
        std::printf("%zu pongs: round trip p50 %.3f ms, p95 %.3f ms; clock offset error %.3f ms\n", roundTrips.size(),
                    p50, p95, offsetError);
        // The viewer goes first, then the host's end, and the folder last, as the viewer's store
        // lives in it.
        viewer->shutdown();
        viewer.reset();
        if (host.peer) host.peer->close("done");
        host.server->stop();
        std::filesystem::remove_all(folder);
    }
}

// Each iteration lasts over 4 s by design, so the reported time says little; the counters are the
// result, and they keep the values of the last iteration.
BENCHMARK(BM_ClockPings)->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) { return duvo::bench::runWithPrivateHome(argc, argv); }
