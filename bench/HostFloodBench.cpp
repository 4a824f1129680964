// A peer's floods against the host's own parts, each with the host process's resident memory,
// threads, open descriptors and the longest stall of its main thread (the largest gap between
// ticks of a 1 ms timer, less the 1 ms) before, during and after:
//   - requests answered with 256 kB each by a viewer that reads nothing, then reads it all;
//   - 2000 candidates of 100 kB for one media transport;
//   - a paired viewer asking for 200 audio links in a burst, answering each at once.
// Run it inside scripts/test-env: build/bench/HostFloodBench

#include "App/Host/HostController.h"
#include "DuvoKit/Pairing/PairingCode.h"
#include "DuvoKit/Pairing/ViewerHandshake.h"
#include "DuvoKit/Protocol/Frame.h"
#include "DuvoPlatform/Link/SignalServer.h"
#include "DuvoPlatform/Link/detail/SignalFramer.h"
#include "DuvoPlatform/Media/MediaTransport.h"
#include "DuvoPlatform/Secrets/FileStore.h"
#include "bench/BenchSupport.h"

#include <QCoreApplication>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QTimer>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <unistd.h>

namespace {

using namespace duvo;

struct Figures {
    double megabytes = 0;
    int threads = 0;
    int descriptors = 0;
    double stallMilliseconds = 0;
};

double residentMegabytes() {
    std::ifstream statm("/proc/self/statm");
    long size = 0, resident = 0;
    statm >> size >> resident;
    return double(resident) * double(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

int threads() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.starts_with("Threads:")) return std::stoi(line.substr(8));
    }
    return 0;
}

int descriptors() {
    int count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++count;
    return count;
}

// Runs the event loop for `seconds` (or until `done`), noting the longest gap between ticks
// of a 1 ms timer.
Figures measure(double seconds, const std::function<bool()>& done = {}) {
    QTimer ticks;
    ticks.setInterval(1);
    double last = bench::seconds(), longest = 0;
    QObject::connect(&ticks, &QTimer::timeout, [&] {
        const double now = bench::seconds();
        longest = std::max(longest, now - last - 0.001);
        last = now;
    });
    ticks.start();
    bench::spinUntil([&] { return done && done(); }, seconds);
    return {residentMegabytes(), threads(), descriptors(), longest * 1000};
}

void report(const char* flood, const char* phase, const Figures& figures) {
    std::printf("%-28s %-7s %9.1f MB %4d threads %4d descriptors %8.1f ms longest stall\n", flood, phase,
                figures.megabytes, figures.threads, figures.descriptors, figures.stallMilliseconds);
}

void unreadAnswers(const TLSIdentity& identity) {
    auto server = SignalServer::make();
    std::shared_ptr<SignalConnection> host;
    int served = 0;
    const std::string answer(256 * 1024, 'a');
    server->onConnection = [&](std::shared_ptr<SignalConnection> connection) {
        host = connection;
        host->onSignal = [&](const Signal&) {
            ++served;
            host->send(Signal::LinkTest{0, 1, answer});
        };
        host->start();
    };
    server->start(identity, "Bench", 0, false);
    report("answers nobody reads", "before", measure(0.5));

    std::string requests;
    const int asked = 2000;
    for (int i = 0; i < asked; ++i) requests += SignalFramer::framed(Frame(Signal::ClockPing{double(i)}).encoded());
    QSslSocket client;
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.setProtocol(QSsl::TlsV1_3OrLater);
    tls.setPeerVerifyMode(QSslSocket::VerifyNone);
    client.setSslConfiguration(tls);
    client.setReadBufferSize(16 * 1024);
    QObject::connect(&client, &QSslSocket::encrypted, [&] { client.write(requests.data(), qint64(requests.size())); });
    client.connectToHostEncrypted("127.0.0.1", server->port());
    report("answers nobody reads", "during", measure(5));
    std::printf("%-28s %d of %d requests served while nothing was read\n", "", served, asked);

    std::size_t read = 0;
    SignalFramer framer;
    QObject::connect(&client, &QIODevice::readyRead, [&] {
        framer.append(client.readAll().toStdString());
        while (framer.next()) ++read;
    });
    client.setReadBufferSize(0);
    framer.append(client.readAll().toStdString());
    report("answers nobody reads", "after", measure(60, [&] { return read == std::size_t(asked); }));
    std::printf("%-28s %zu of %d answers read once the viewer reads\n", "", read, asked);
    client.abort();
    if (host) host->close("bench over");
    server->stop();
}

void hugeCandidates() {
    MediaTransport::prepare();
    auto transport = MediaTransport::make(MediaTransport::Role::host, LinkBudget::unmeasured, true, false);
    transport->offer();
    report("100 kB candidates", "before", measure(0.5));
    const std::string candidate = "candidate:1 1 UDP 2122260223 198.18.0.2 40000 typ host " + std::string(100'000, 'x');
    int taken = 0;
    for (int i = 0; i < 2000; ++i) taken += transport->add(candidate, std::nullopt, 0);
    report("100 kB candidates", "during", measure(2));
    std::printf("%-28s %d of 2000 taken\n", "", taken);
    transport->close();
    transport.reset();
    report("100 kB candidates", "after", measure(1));
}

void audioLinkBurst(const TLSIdentity& identity, const std::filesystem::path& folder) {
    auto store = std::make_shared<FileStore>(folder / "store");
    const Uuid deviceID = Uuid::random();
    const std::string token = PairingCode::nonce();
    const std::vector<TrustedViewer> records{TrustedViewer(Uuid::random(), deviceID, "Viewer", PairingCode::digest(token),
                                                           Permissions{.control = true, .audio = true}, Date{})};
    const auto text = dumpJson(toJson(records));
    store->write(Bytes(text.begin(), text.end()), "trusted-viewers");
    HostController::Options options;
    options.port = 0;
    options.model = [] { return std::optional<std::string>("Bench1,1"); };
    auto host = HostController::make(identity, store, "Bench", options);
    host->setSharing(true);

    auto viewer = SignalConnection::make(SignalConnection::Endpoint{"127.0.0.1", host->port()});
    ViewerHandshake handshake(ViewerHandshake::Mode::reconnect, identity.fingerprint, "Viewer", deviceID, std::nullopt);
    const std::vector<TrustedHost> hosts{TrustedHost{identity.fingerprint, token, "Bench", Date{}, 0}};
    bool authenticated = false;
    int offers = 0, refused = 0;
    viewer->onSignal = [&](const Signal& signal) {
        if (!authenticated) {
            for (const auto& event : handshake.receive(signal, hosts)) {
                if (const auto* send = event.as<ViewerHandshake::Send>()) viewer->send(send->signal);
                if (event.is<ViewerHandshake::Authenticated>()) authenticated = true;
            }
            return;
        }
        if (signal.is<Signal::Offer>()) ++offers;
        if (signal.is<Signal::Close>()) ++refused;
    };
    viewer->start();
    if (!bench::spinUntil([&] { return authenticated; }, 20)) {
        std::printf("audio links: the viewer was not let in\n");
        return;
    }
    report("200 audio links at once", "before", measure(0.5));
    Uuid last = Uuid::random();
    for (int i = 0; i < 200; ++i) {
        viewer->send(Signal::Answer{last, "v=0"});
        last = Uuid::random();
        viewer->send(Signal::AudioLinkOpen{last});
    }
    report("200 audio links at once", "during", measure(5));
    std::printf("%-28s %d offered, %d refused\n", "", offers, refused);
    viewer->close("bench over");
    report("200 audio links at once", "after", measure(3));
    host->setSharing(false);
}

}  // namespace

int main(int argc, char** argv) {
    // The host controller logs and keeps preferences under the home folder: a private one.
    const auto folder = std::filesystem::temp_directory_path() / ("duvo-bench-" + Uuid::random().text());
    std::filesystem::create_directories(folder / "home");
    setenv("HOME", (folder / "home").c_str(), 1);
    QCoreApplication application(argc, argv);
    const auto identity = TLSIdentity::load(FileStore(folder / "identity"));
    unreadAnswers(identity);
    hugeCandidates();
    audioLinkBurst(identity, folder);
    std::filesystem::remove_all(folder);
    return 0;
}
