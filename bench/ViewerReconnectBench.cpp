// A paired viewer controller connects again and again to a sharing host controller over
// TLS 1.3 on 127.0.0.1: the time from `connect` (or Try Again) to the link authenticated with
// the stored token, p50 and p95 over 50 reconnects. Both controllers share the main thread,
// as they do in the application when one Mac is both. Run it inside scripts/test-env.

#include "App/Host/HostController.h"
#include "App/Viewer/ViewerController.h"
#include "DuvoKit/Core/Json.h"
#include "DuvoKit/Core/Percentile.h"
#include "bench/support/PrivateHome.h"
#include "DuvoKit/Pairing/PairingCode.h"
#include "DuvoPlatform/Secrets/FileStore.h"
#include "DuvoPlatform/Secrets/Secrets.h"

#include <QCoreApplication>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <vector>

namespace {

using namespace duvo;
using Clock = std::chrono::steady_clock;

// Samples per iteration, counting the first connect, so 49 of the 50 go through retry.
constexpr int reconnects = 50;

// Stores a record as JSON text bytes under the given account, before the controllers are made, so
// they start out as already paired.
void write(const SecretStore& store, std::string_view account, const Json& value) {
    const auto text = dumpJson(value);
    store.write(Bytes(text.begin(), text.end()), account);
}

void BM_PairedViewerReconnects(benchmark::State& state) {
    for (auto _ : state) {
        const auto folder = std::filesystem::temp_directory_path() / ("duvo-bench-" + Uuid::random().text());
        // Each controller gets its own folder, as two separate machines would have; only the
        // pairing records below tie them together.
        auto hostStore = std::make_shared<FileStore>(folder / "host");
        auto viewerStore = std::make_shared<FileStore>(folder / "viewer");
        // Static, so all iterations share one identity even though the folder it was loaded from
        // is removed after the first.
        static const auto identity = TLSIdentity::load(FileStore(folder / "identity"));
        const auto deviceID = Uuid::random();
        const auto token = PairingCode::nonce();
        // The two records must agree: the host keeps the digest of the token under the viewer's
        // device id, the viewer the token itself beside the host's fingerprint. A mismatch in
        // either would keep the link from authenticating, and the wait below ends on nothing else.
        write(*hostStore, Secrets::trustedViewersAccount,
              toJson(std::vector<TrustedViewer>{TrustedViewer(Uuid::random(), deviceID, "Viewer",
                                                              PairingCode::digest(token), Permissions{.control = true},
                                                              Date{700'000'000})}));
        write(*viewerStore, Secrets::trustedHostsAccount,
              toJson(std::vector<TrustedHost>{TrustedHost{identity.fingerprint, token, "Bench", Date{}, 0}}));

        HostController::Options hostOptions;
        // Port 0 takes any free port, so the address can only be built from port() once sharing is
        // on.
        hostOptions.port = 0;
        hostOptions.model = [] { return std::optional<std::string>("Bench1,1"); };
        auto host = HostController::make(identity, hostStore, "Bench", hostOptions);
        host->setSharing(true);
        ViewerController::Options viewerOptions;
        viewerOptions.model = [] { return std::optional<std::string>("Viewer1,1"); };
        auto viewer = ViewerController::make(viewerStore, "Viewer", deviceID, std::string(64, '0'), viewerOptions);

        const auto address = "127.0.0.1:" + std::to_string(host->port());
        // Asks the controller for the link on every call instead of keeping one, so after a retry
        // it judges the link the controller holds then.
        const auto connected = [&] {
            const auto link = viewer->link(address);
            return link && link->authenticated;
        };
        std::vector<double> milliseconds;
        for (int attempt = 0; attempt < reconnects; ++attempt) {
            const auto begin = Clock::now();
            // Only the first attempt opens the address; the others take the Try Again path on the
            // known one. The timing relies on retry leaving no authenticated link behind when it
            // returns, or the wait would end at once with a sample near 0.
            if (attempt == 0) {
                viewer->connect(address, ViewerController::Mode::reconnect);
            } else {
                viewer->retry(address);
            }
            while (!connected()) QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
            // The wait handles events for at most about 1 ms at a time before looking again, and
            // both controllers' work on this thread is part of the sample.
            milliseconds.push_back(std::chrono::duration<double, std::milli>(Clock::now() - begin).count());
        }
        // Percentiles cover this iteration's 50 samples only. The counters are overwritten by the
        // next iteration, while the printed line appears for each.
        const auto p50 = Percentile::of(milliseconds, 0.5).value_or(0);
        const auto p95 = Percentile::of(milliseconds, 0.95).value_or(0);
        state.counters["p50_ms"] = p50;
        state.counters["p95_ms"] = p95;
        std::printf("%d reconnects: connect + TLS + token handshake p50 %.2f ms, p95 %.2f ms\n", reconnects, p50, p95);

        // Both controllers are shut down and released before the folder that holds their stores is
        // removed.
        viewer->shutdown();
        host->shutdown();
        viewer.reset();
        host.reset();
        std::filesystem::remove_all(folder);
    }
}

// Real time is used because much of a reconnect can be spent waiting, which processor time would
// leave out.
BENCHMARK(BM_PairedViewerReconnects)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

// The private home is set before the application object and any controller exist, so none of them
// picks up the user's own folder.
int main(int argc, char** argv) { return duvo::bench::runWithPrivateHome(argc, argv); }
