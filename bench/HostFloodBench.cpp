// A peer's floods against the host's own parts, each with the host process's resident memory,
// threads, open descriptors and the longest stall of its main thread (the largest gap between
// ticks of a 1 ms timer, less the 1 ms) before, during and after:
//   - requests answered with 256 kB each by a viewer that reads nothing, then reads it all;
//   - 2000 candidates of 100 kB for one media transport;
//   - a paired viewer asking for 200 audio links in a burst, answering each at once;
//   - a paired viewer with control sending ten messages of 20,000 keys each into a window it
//     opened (an xmessage of the test environment), three times over; this viewer runs in a
//     process of its own, so what its side holds (the keys, its TLS buffers) is not counted as
//     the host's;
//   - a paired viewer sending 5000 `viewerInfo` with alternating models, then leaving;
//   - sixteen idle TLS connections from one address (not the paired viewer's), each opened
//     again as soon as the host drops it;
//   - four strangers calling for TLS key updates in a loop, each connecting again once the
//     host cuts it off, for 5 s;
//   - 48 threads reconnecting as fast as they can from 200 loopback addresses, each holding
//     its connection until the host drops it or for 10 ms (thousands of connects a second),
//     for 10 s;
//   - the same from 24 threads at the paired viewer's own address;
//   - the same again, each connection sending the first byte of a TLS record before it waits;
//   - the same again, each connection sending a whole TLS client hello before it waits.
// During the last eight a second paired viewer connects, and how long it waited to be let in
// is shown; in the last four it was let in once before the flood and then, once the flood has
// run for a second, retries once a second, as a viewer does.
// Run it inside scripts/test-env: build/bench/HostFloodBench

#include "App/Host/HostController.h"
#include "DuvoKit/Core/Json.h"
#include "DuvoKit/Pairing/PairingCode.h"
#include "DuvoKit/Pairing/ViewerHandshake.h"
#include "DuvoKit/Protocol/Frame.h"
#include "DuvoPlatform/Link/SignalServer.h"
#include "DuvoPlatform/Link/detail/SignalFramer.h"
#include "DuvoPlatform/Media/MediaTransport.h"
#include "DuvoPlatform/Secrets/FileStore.h"
#include "bench/BenchSupport.h"

#include <QCoreApplication>
#include <QHostAddress>
#include <QProcess>
#include <QSslConfiguration>
#include <QSocketNotifier>
#include <QSslSocket>
#include <QTimer>

#include <openssl/ssl.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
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

void report(const char* flood, const std::string& phase, const Figures& figures) {
    std::printf("%-28s %-9s %9.1f MB %4d threads %4d descriptors %8.1f ms longest stall\n", flood, phase.c_str(),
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

// A host sharing on a free port, with two paired viewers stored: the flooding one and one
// that only comes to be let in.
struct PairedHost {
    struct Record {
        Uuid deviceID = Uuid::random();
        std::string token = PairingCode::nonce();
    };
    Record flooding;
    Record admitted;
    std::shared_ptr<FileStore> store;
    std::shared_ptr<HostController> host;

    PairedHost(const TLSIdentity& identity, const std::filesystem::path& folder) {
        store = std::make_shared<FileStore>(folder / ("store-" + Uuid::random().text()));
        std::vector<TrustedViewer> records;
        for (const Record* record : {&flooding, &admitted}) {
            records.emplace_back(Uuid::random(), record->deviceID, record == &flooding ? "Flooding" : "Admitted",
                                 PairingCode::digest(record->token), Permissions{.control = true, .audio = true},
                                 Date{});
        }
        const auto text = dumpJson(toJson(records));
        store->write(Bytes(text.begin(), text.end()), "trusted-viewers");
        HostController::Options options;
        options.port = 0;
        options.model = [] { return std::optional<std::string>("Bench1,1"); };
        host = HostController::make(identity, store, "Bench", options);
        host->setSharing(true);
    }
    ~PairedHost() { host->setSharing(false); }
};

// A paired viewer's connection: the real connection and handshake; once it is let in, what
// the host sends goes to `onServed`.
struct BenchViewer {
    std::shared_ptr<SignalConnection> connection;
    std::optional<ViewerHandshake> handshake;
    std::vector<TrustedHost> hosts;
    bool authenticated = false;
    bool closed = false;
    double started = 0;
    double letIn = 0;
    std::function<void(const Signal&)> onServed;

    BenchViewer(const std::string& hostFingerprint, std::uint16_t port, const PairedHost::Record& record) {
        connection = SignalConnection::make(SignalConnection::Endpoint{"127.0.0.1", port});
        handshake.emplace(ViewerHandshake::Mode::reconnect, hostFingerprint, "Viewer", record.deviceID, std::nullopt);
        hosts = {TrustedHost{hostFingerprint, record.token, "Bench", Date{}, 0}};
        connection->onSignal = [this](const Signal& signal) {
            if (authenticated) {
                if (onServed) onServed(signal);
                return;
            }
            for (const auto& event : handshake->receive(signal, hosts)) {
                if (const auto* send = event.as<ViewerHandshake::Send>()) connection->send(send->signal);
                if (event.is<ViewerHandshake::Authenticated>()) {
                    authenticated = true;
                    letIn = bench::seconds();
                }
            }
        };
        connection->onClose = [this](const std::string&) { closed = true; };
        started = bench::seconds();
        connection->start();
    }
    ~BenchViewer() { connection->close("bench over"); }
    bool waitUntilLetIn(double seconds) { return bench::spinUntil([&] { return authenticated || closed; }, seconds) && authenticated; }
};

// A second paired viewer connects while `flood` runs (measured over `seconds`); prints how
// long it waited to be let in.
Figures measureWithAdmission(const TLSIdentity& identity, PairedHost& paired, const char* flood, double seconds) {
    BenchViewer second(identity.fingerprint, paired.host->port(), paired.admitted);
    const auto figures = measure(seconds);
    if (second.authenticated) {
        std::printf("%-28s a paired viewer was let in after %.0f ms\n", flood, (second.letIn - second.started) * 1000);
    } else {
        std::printf("%-28s a paired viewer was NOT let in within %.0f s\n", flood, seconds);
    }
    return figures;
}

void audioLinkBurst(const TLSIdentity& identity, const std::filesystem::path& folder) {
    PairedHost paired(identity, folder);
    BenchViewer viewer(identity.fingerprint, paired.host->port(), paired.flooding);
    int offers = 0, refused = 0;
    viewer.onServed = [&](const Signal& signal) {
        if (signal.is<Signal::Offer>()) ++offers;
        if (signal.is<Signal::Close>()) ++refused;
    };
    if (!viewer.waitUntilLetIn(20)) {
        std::printf("audio links: the viewer was not let in\n");
        return;
    }
    report("200 audio links at once", "before", measure(0.5));
    Uuid last = Uuid::random();
    for (int i = 0; i < 200; ++i) {
        viewer.connection->send(Signal::Answer{last, "v=0"});
        last = Uuid::random();
        viewer.connection->send(Signal::AudioLinkOpen{last});
    }
    report("200 audio links at once", "during", measure(5));
    std::printf("%-28s %d offered, %d refused\n", "", offers, refused);
    viewer.connection->close("bench over");
    report("200 audio links at once", "after", measure(3));
}

// The flooding viewer's own process: it opens the window titled `title`, says "ready", then
// sends ten messages of 20,000 key presses and releases for each "flood" line it reads and says
// "sent", and closes the window and leaves at "leave".
int inputViewer(std::uint16_t port, const std::string& hostFingerprint, const PairedHost::Record& record,
                const std::string& title) {
    BenchViewer viewer(hostFingerprint, port, record);
    std::optional<std::uint32_t> target;
    const Uuid session = Uuid::random();
    bool offered = false;
    viewer.onServed = [&](const Signal& signal) {
        if (const auto* list = signal.as<Signal::Windows>()) {
            for (const auto& listed : list->value) {
                if (listed.title == title) target = listed.id;
            }
        }
        if (signal.is<Signal::Offer>()) offered = true;
    };
    auto say = [](const char* line) {
        std::printf("%s\n", line);
        std::fflush(stdout);
    };
    if (!viewer.waitUntilLetIn(20)) {
        say("the viewer was not let in");
        return 1;
    }
    for (int attempt = 0; attempt < 20 && !target; ++attempt) {
        viewer.connection->send(Signal::ListWindows{});
        bench::spinUntil([&] { return target.has_value(); }, 0.5);
    }
    if (!target) {
        say("the xmessage window was not listed");
        return 1;
    }
    viewer.connection->send(Signal::Open{session, *target});
    if (!bench::spinUntil([&] { return offered; }, 20)) say("no offer for the window");
    say("ready");

    std::string pending;
    bool leaving = false;
    QSocketNotifier commands(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&commands, &QSocketNotifier::activated, [&] {
        char bytes[256];
        const auto count = ::read(STDIN_FILENO, bytes, sizeof bytes);
        if (count <= 0) {
            leaving = true;
            return;
        }
        pending.append(bytes, std::size_t(count));
        for (auto end = pending.find('\n'); end != std::string::npos; end = pending.find('\n')) {
            const std::string command = pending.substr(0, end);
            pending.erase(0, end + 1);
            if (command == "leave") leaving = true;
            if (command != "flood") continue;
            // Keys that type nothing visible: Shift (macOS code 0x38) down and up.
            std::vector<InputEvent> keys;
            for (int i = 0; i < 10'000; ++i) {
                keys.emplace_back(InputEvent::Key{0x38, true});
                keys.emplace_back(InputEvent::Key{0x38, false});
            }
            for (int i = 0; i < 10; ++i) viewer.connection->send(Signal::Input{session, keys});
            say("sent");
        }
    });
    bench::spinUntil([&] { return leaving || viewer.closed; }, 600);
    viewer.connection->send(Signal::Close{session, std::nullopt});
    viewer.connection->close("bench over");
    // Time for the close to reach the host before the process ends.
    bench::spinUntil([] { return false; }, 0.5);
    return 0;
}

// Ten messages of 20,000 key presses and releases into a window the viewer opened, three
// times, from a viewer in a process of its own (`self` run as "--input-viewer").
void inputFlood(const TLSIdentity& identity, const std::filesystem::path& folder, const QString& self) {
    const char* flood = "input 10 x 20,000 keys";
    QProcess window;
    const std::string title = "duvo-bench-input";
    window.start("xmessage", {"-geometry", "400x300", "-title", QString::fromStdString(title), "Typed into by HostFloodBench"});
    if (!window.waitForStarted(5000)) {
        std::printf("%s: xmessage did not start (run inside scripts/test-env)\n", flood);
        return;
    }
    PairedHost paired(identity, folder);
    QProcess viewer;
    viewer.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    viewer.start(self, {"--input-viewer", QString::number(paired.host->port()), QString::fromStdString(identity.fingerprint),
                        QString::fromStdString(paired.flooding.deviceID.text()),
                        QString::fromStdString(paired.flooding.token), QString::fromStdString(title)});
    // Waits for the viewer's next line; false on another line, an end or a timeout.
    auto heard = [&](const char* expected, double seconds) {
        if (!bench::spinUntil([&] { return viewer.canReadLine() || viewer.state() == QProcess::NotRunning; }, seconds) ||
            !viewer.canReadLine()) {
            std::printf("%s: the viewer said nothing where it should say %s\n", flood, expected);
            return false;
        }
        const std::string line = viewer.readLine().trimmed().toStdString();
        if (line == expected) return true;
        std::printf("%s: %s\n", flood, line.c_str());
        return false;
    };
    if (heard("ready", 60)) {
        report(flood, "before", measure(0.5));
        for (int round = 1; round <= 3; ++round) {
            viewer.write("flood\n");
            if (!heard("sent", 30)) break;
            report(flood, "during " + std::to_string(round), measureWithAdmission(identity, paired, flood, 5));
            report(flood, "after " + std::to_string(round), measure(3));
        }
    }
    viewer.write("leave\n");
    viewer.closeWriteChannel();
    bench::spinUntil([&] { return viewer.state() == QProcess::NotRunning; }, 10);
    report(flood, "left", measure(3));
    window.kill();
    window.waitForFinished(2000);
}

// 5000 `viewerInfo` messages with alternating models, then the viewer leaves.
void viewerInfoFlood(const TLSIdentity& identity, const std::filesystem::path& folder) {
    const char* flood = "viewerInfo 5000, alternating";
    PairedHost paired(identity, folder);
    BenchViewer viewer(identity.fingerprint, paired.host->port(), paired.flooding);
    if (!viewer.waitUntilLetIn(20)) {
        std::printf("%s: the viewer was not let in\n", flood);
        return;
    }
    report(flood, "before", measure(0.5));
    for (int i = 0; i < 5000; ++i) viewer.connection->send(Signal::ViewerInfo{i % 2 ? "Model1,1" : "Model2,1"});
    report(flood, "during", measureWithAdmission(identity, paired, flood, 5));
    viewer.connection->close("bench over");
    report(flood, "after", measure(3));
    std::size_t connected = 0;
    for (const auto& now : paired.host->pairedNow()) connected += now.connected;
    std::printf("%-28s %zu viewers still counted as connected 3 s after both left\n", "", connected);
}

// Sixteen TLS connections from one address that never say anything, each opened again as
// soon as the host drops it.
void idleConnections(const TLSIdentity& identity, const std::filesystem::path& folder) {
    const char* flood = "16 idle connections";
    PairedHost paired(identity, folder);
    report(flood, "before", measure(0.5));
    std::vector<std::unique_ptr<QSslSocket>> idle(16);
    int opened = 0;
    bool stopping = false;
    std::function<void(std::size_t)> open = [&](std::size_t slot) {
        auto socket = std::make_unique<QSslSocket>();
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        tls.setProtocol(QSsl::TlsV1_3OrLater);
        tls.setPeerVerifyMode(QSslSocket::VerifyNone);
        socket->setSslConfiguration(tls);
        QObject::connect(socket.get(), &QAbstractSocket::disconnected, socket.get(), [&, slot] {
            // Opened again from the event loop: the old socket is still in its own signal here.
            QTimer::singleShot(0, [&, slot] {
                if (stopping) return;
                idle[slot].release()->deleteLater();
                open(slot);
            });
        });
        // From an address of their own: the paired viewer comes from another.
        socket->bind(QHostAddress("127.0.0.2"));
        socket->connectToHostEncrypted("127.0.0.1", paired.host->port());
        idle[slot] = std::move(socket);
        ++opened;
    };
    for (std::size_t slot = 0; slot < idle.size(); ++slot) open(slot);
    measure(1);
    report(flood, "during", measureWithAdmission(identity, paired, flood, 10));
    std::printf("%-28s %d idle connections opened in all\n", "", opened);
    stopping = true;
    for (auto& socket : idle) {
        if (!socket) continue;
        QObject::disconnect(socket.get(), nullptr, nullptr, nullptr);
        socket->abort();
    }
    idle.clear();
    report(flood, "after", measure(3));
}

// A TCP connection to the host's port on loopback from `from`; -1 when it cannot be made.
int connectFrom(const char* from, std::uint16_t port) {
    const int descriptor = ::socket(AF_INET, SOCK_STREAM, 0);
    if (descriptor < 0) return -1;
    sockaddr_in local{};
    local.sin_family = AF_INET;
    inet_pton(AF_INET, from, &local.sin_addr);
    sockaddr_in host{};
    host.sin_family = AF_INET;
    host.sin_port = htons(port);
    host.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(descriptor, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
        ::connect(descriptor, reinterpret_cast<sockaddr*>(&host), sizeof host) != 0) {
        ::close(descriptor);
        return -1;
    }
    return descriptor;
}

void keyUpdateFlood(const TLSIdentity& identity, const std::filesystem::path& folder) {
    const char* flood = "key updates, 4 strangers";
    PairedHost paired(identity, folder);
    report(flood, "before", measure(0.5));
    std::atomic<bool> stopping{false};
    std::atomic<long> updates{0}, connections{0};
    std::vector<std::thread> strangers;
    const std::uint16_t port = paired.host->port();
    for (int i = 0; i < 4; ++i) {
        strangers.emplace_back([&, i] {
            sigset_t pipe;
            sigemptyset(&pipe);
            sigaddset(&pipe, SIGPIPE);
            pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
            SSL_CTX* context = SSL_CTX_new(TLS_client_method());
            SSL_CTX_set_min_proto_version(context, TLS1_3_VERSION);
            const std::string from = "127.0.1." + std::to_string(i + 1);
            while (!stopping) {
                const int descriptor = connectFrom(from.c_str(), port);
                if (descriptor < 0) continue;
                ++connections;
                // A read the host keeps waiting ends by itself: the main thread, which serves the
                // host's side, is joining this thread once the flood stops.
                timeval wait{1, 0};
                setsockopt(descriptor, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
                SSL* session = SSL_new(context);
                SSL_set_fd(session, descriptor);
                if (SSL_connect(session) == 1) {
                    while (!stopping && SSL_key_update(session, SSL_KEY_UPDATE_REQUESTED) == 1 &&
                           SSL_do_handshake(session) == 1) {
                        ++updates;
                    }
                }
                SSL_free(session);
                ::close(descriptor);
            }
            SSL_CTX_free(context);
            OPENSSL_thread_stop();
        });
    }
    report(flood, "during", measureWithAdmission(identity, paired, flood, 5));
    stopping = true;
    for (auto& stranger : strangers) stranger.join();
    std::printf("%-28s %ld key updates sent on %ld connections\n", "", updates.load(), connections.load());
    report(flood, "after", measure(3));
}

// `count` threads reconnecting as fast as they can, the k-th connection from `address(k)`, for
// 10 s while a paired viewer, let in once before from 127.0.0.1, retries once a second.
// What each flooding connection sends before it waits.
enum class Words { none, firstByte, wholeHello };

// A TLS 1.3 client hello as a viewer's would leave, made once: strangers send the same bytes
// on every connection, as cheaply as they can.
std::string clientHello() {
    SSL_CTX* context = SSL_CTX_new(TLS_client_method());
    SSL_CTX_set_min_proto_version(context, TLS1_3_VERSION);
    SSL* session = SSL_new(context);
    BIO* in = BIO_new(BIO_s_mem());
    BIO* out = BIO_new(BIO_s_mem());
    SSL_set_bio(session, in, out);
    SSL_set_connect_state(session);
    [[maybe_unused]] const int started = SSL_do_handshake(session);
    char* bytes = nullptr;
    const long length = BIO_get_mem_data(out, &bytes);
    std::string hello(bytes, static_cast<std::size_t>(std::max(0L, length)));
    SSL_free(session);
    SSL_CTX_free(context);
    return hello;
}

void fastReconnects(const TLSIdentity& identity, const std::filesystem::path& folder, const char* flood, int count,
                    const std::function<std::string(int)>& address, Words words = Words::none) {
    PairedHost paired(identity, folder);
    {
        // The paired viewer's address is one the host has seen a known viewer come from.
        BenchViewer earlier(identity.fingerprint, paired.host->port(), paired.admitted);
        if (!earlier.waitUntilLetIn(20)) {
            std::printf("%s: the viewer was not let in before the flood\n", flood);
            return;
        }
    }
    report(flood, "before", measure(0.5));
    std::atomic<bool> stopping{false};
    std::atomic<long> connects{0};
    std::vector<std::thread> strangers;
    const std::uint16_t port = paired.host->port();
    const std::string hello = clientHello();
    const std::string firstByte = "\x16";
    for (int i = 0; i < count; ++i) {
        strangers.emplace_back([&, i] {
            for (int k = i; !stopping; k += count) {
                const int descriptor = connectFrom(address(k).c_str(), port);
                if (descriptor < 0) continue;
                ++connects;
                // A TLS handshake record's first byte, for which the host waits for the rest;
                // or a whole hello, which the host answers.
                if (words != Words::none) {
                    const std::string& said = words == Words::wholeHello ? hello : firstByte;
                    [[maybe_unused]] const auto sent = ::send(descriptor, said.data(), said.size(), MSG_NOSIGNAL);
                }
                // Held until the host drops it, or for a little while.
                char byte = 0;
                timeval wait{0, 10'000};
                setsockopt(descriptor, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
                [[maybe_unused]] const auto got = ::recv(descriptor, &byte, 1, 0);
                ::close(descriptor);
            }
        });
    }
    // The flood has the host's places for a second before the viewer's first try, and goes on
    // for 3 s at least, so the stall is that of the flood and not of its first moments.
    const double flooding = bench::seconds();
    Figures figures = measure(1);
    double longest = figures.stallMilliseconds;
    const double start = bench::seconds();
    std::optional<double> letIn;
    int tries = 0;
    while (!letIn && bench::seconds() - start < 10) {
        ++tries;
        BenchViewer viewer(identity.fingerprint, port, paired.admitted);
        figures = measure(1, [&] { return viewer.authenticated; });
        longest = std::max(longest, figures.stallMilliseconds);
        if (viewer.authenticated) letIn = viewer.letIn - start;
    }
    if (const double more = 4 - (bench::seconds() - flooding); more > 0) {
        longest = std::max(longest, measure(more).stallMilliseconds);
    }
    figures.stallMilliseconds = longest;
    const double flooded = bench::seconds() - flooding;
    if (letIn) {
        std::printf("%-28s a paired viewer retrying once a second was let in after %.0f ms (try %d)\n", flood,
                    *letIn * 1000, tries);
    } else {
        std::printf("%-28s a paired viewer retrying once a second was NOT let in within 10 s (%d tries)\n", flood,
                    tries);
    }
    report(flood, "during", figures);
    stopping = true;
    for (auto& stranger : strangers) stranger.join();
    std::printf("%-28s %ld connects in %.1f s\n", "", connects.load(), flooded);
    report(flood, "after", measure(3));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 7 && std::string(argv[1]) == "--input-viewer") {
        QCoreApplication application(argc, argv);
        const auto deviceID = Uuid::parse(argv[4]);
        if (!deviceID) return 2;
        return inputViewer(std::uint16_t(std::stoi(argv[2])), argv[3], PairedHost::Record{*deviceID, argv[5]}, argv[6]);
    }
    // The host controller logs and keeps preferences under the home folder: a private one.
    const auto folder = std::filesystem::temp_directory_path() / ("duvo-bench-" + Uuid::random().text());
    std::filesystem::create_directories(folder / "home");
    setenv("HOME", (folder / "home").c_str(), 1);
    QCoreApplication application(argc, argv);
    const auto identity = TLSIdentity::load(FileStore(folder / "identity"));
    unreadAnswers(identity);
    hugeCandidates();
    audioLinkBurst(identity, folder);
    inputFlood(identity, folder, QCoreApplication::applicationFilePath());
    viewerInfoFlood(identity, folder);
    idleConnections(identity, folder);
    keyUpdateFlood(identity, folder);
    fastReconnects(identity, folder, "reconnects, 48 x 200 addr.", 48,
                   [](int k) { return "127.0.2." + std::to_string(1 + k % 200); });
    fastReconnects(identity, folder, "reconnects, 24 x viewer addr.", 24, [](int) { return std::string("127.0.0.1"); });
    fastReconnects(identity, folder, "one byte, 24 x viewer addr.", 24, [](int) { return std::string("127.0.0.1"); },
                   Words::firstByte);
    fastReconnects(identity, folder, "hello, 24 x viewer addr.", 24, [](int) { return std::string("127.0.0.1"); },
                   Words::wholeHello);
    std::filesystem::remove_all(folder);
    return 0;
}
