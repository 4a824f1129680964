#include "DuvoKit/Core/Uuid.h"
#include "DuvoKit/Protocol/Frame.h"
#include "DuvoPlatform/Link/Discovery.h"
#include "DuvoPlatform/Secrets/FileStore.h"
#include "DuvoPlatform/Link/SignalServer.h"
#include "DuvoPlatform/Link/TLSIdentity.h"
#include "DuvoPlatform/Link/detail/AcceptedSocket.h"
#include "DuvoPlatform/Link/detail/SignalFramer.h"
#include "DuvoPlatform/Support/EventLog.h"
#include "DuvoPlatform/Support/MonotonicClock.h"
#include "TestSupport.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QEventLoop>
#include <QTcpServer>
#include <QThread>
#include <QTimer>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/crypto.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <fstream>
#include <memory>
#include <type_traits>
#include <vector>

namespace duvo {
namespace {

using namespace std::chrono_literals;

const TLSIdentity& identity() {
    static const TLSIdentity made = [] {
        static QTemporaryDir folder;
        return TLSIdentity::load(FileStore(std::filesystem::path(folder.path().toStdString())));
    }();
    return made;
}

// A host owner that starts and keeps every connection, as the host controller does.
class SignalServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::application();
        makeServer();
    }

    void makeServer() {
        server = SignalServer::make();
        server->onStatus = [this](const std::string& text) { statuses.push_back(text); };
        server->onConnection = [this](std::shared_ptr<SignalConnection> connection) {
            auto* ready = &readyHosts;
            connection->onReady = [ready] { ++*ready; };
            connection->start();
            if (proveEach) server->authenticated(*connection);
            accepted.push_back(std::move(connection));
        };
    }

    struct Viewer {
        std::shared_ptr<SignalConnection> connection;
        bool ready = false;
        std::vector<std::string> closes;
    };
    std::unique_ptr<Viewer> connect(const SignalConnection::Endpoint& endpoint) {
        auto viewer = std::make_unique<Viewer>();
        viewer->connection = SignalConnection::make(endpoint);
        auto* raw = viewer.get();
        viewer->connection->onReady = [raw] { raw->ready = true; };
        viewer->connection->onClose = [raw](const std::string& reason) { raw->closes.push_back(reason); };
        viewer->connection->start();
        return viewer;
    }
    std::unique_ptr<Viewer> connect() { return connect({"127.0.0.1", server->port()}); }

    std::shared_ptr<SignalServer> server;
    std::vector<std::string> statuses;
    std::vector<std::shared_ptr<SignalConnection>> accepted;
    int readyHosts = 0;
    // The owner takes every connection for a known viewer's as soon as it arrives.
    bool proveEach = false;
};

TEST_F(SignalServerTest, ListensReportsAndStops) {
    server->start(identity(), "Studio", 0, false);
    ASSERT_TRUE(server->isRunning());
    const auto port = server->port();
    EXPECT_NE(port, 0);
    ASSERT_TRUE(test::runUntil([&] { return !statuses.empty(); }));
    EXPECT_EQ(statuses, std::vector<std::string>{"listening on port " + std::to_string(port) + " as Studio"});
    EXPECT_EQ(server->advertisedName(), std::nullopt);

    server->start(identity(), "Other", 0, true);  // already running: nothing changes
    server->advertise("Mac14,2");                  // not advertising: nothing
    EXPECT_EQ(server->port(), port);
    EXPECT_EQ(statuses.size(), 1u);
    EXPECT_EQ(server->advertisedName(), std::nullopt);

    server->stop();
    EXPECT_FALSE(server->isRunning());
    EXPECT_EQ(server->port(), 0);
    server->advertise("Mac14,2");

    auto viewer = connect({"127.0.0.1", port});
    ASSERT_TRUE(test::runUntil([&] { return !viewer->closes.empty(); }));
    EXPECT_FALSE(viewer->ready);
}

// Opened while the program still loads: a viewer's connection waits, untouched, until the
// identity is there and the server starts, and is then served on the same port.
TEST_F(SignalServerTest, AnOpenedServerTakesNothingUntilItStartsThenServesWhatWaited) {
    // The identity's key is made before the viewer connects: on a busy machine making it can
    // outlast the viewer's readiness limit, which runs from its connect.
    const TLSIdentity& loaded = identity();
    server->open("Studio", 0, false);
    ASSERT_TRUE(server->isRunning());
    const auto port = server->port();
    EXPECT_EQ(statuses, std::vector<std::string>{"listening on port " + std::to_string(port) + " as Studio"});
    auto viewer = connect();
    test::runFor(std::chrono::milliseconds(300));
    EXPECT_TRUE(accepted.empty());
    EXPECT_FALSE(viewer->ready);
    EXPECT_TRUE(viewer->closes.empty());

    server->start(loaded, "Studio", 0, false);
    ASSERT_TRUE(test::runUntil([&] { return viewer->ready && readyHosts == 1; }));
    EXPECT_EQ(server->port(), port);
    EXPECT_EQ(statuses.size(), 1u);
}

// Started under another name than it was opened with, it listens and says so afresh.
TEST_F(SignalServerTest, AServerOpenedUnderAnotherNameStartsAfresh) {
    server->open("Studio", 0, false);
    server->start(identity(), "Atelier", 0, false);
    ASSERT_TRUE(server->isRunning());
    ASSERT_EQ(statuses.size(), 2u);
    EXPECT_TRUE(statuses[1].ends_with(" as Atelier")) << statuses[1];
    auto viewer = connect();
    EXPECT_TRUE(test::runUntil([&] { return viewer->ready && readyHosts == 1; }));
}

TEST_F(SignalServerTest, APortAlreadyHeldLeavesTheServerIdle) {
    QTcpServer holder;
    ASSERT_TRUE(holder.listen(QHostAddress::Any, 0));
    server->start(identity(), "Studio", holder.serverPort(), false);
    ASSERT_TRUE(test::runUntil([&] { return !statuses.empty(); }));
    EXPECT_TRUE(statuses[0].starts_with("listener failed: ")) << statuses[0];
    EXPECT_FALSE(server->isRunning());
    EXPECT_EQ(server->port(), 0);
}

TEST_F(SignalServerTest, AViewerPinsTheIdentityTheListenerPresents) {
    server->start(identity(), "Studio", 0, false);
    auto viewer = connect();
    ASSERT_TRUE(test::runUntil([&] { return viewer->ready && readyHosts == 1; }));
    EXPECT_EQ(viewer->connection->hostCertificate(), identity().fingerprint);
    EXPECT_EQ(server->connections(), 1);
    viewer->connection->close("Duvo quit");
    ASSERT_TRUE(test::runUntil([&] { return server->connections() == 0; }));
}

TEST_F(SignalServerTest, SixteenLiveConnectionsAtMostAndEverySlotComesBackOnce) {
    proveEach = true;
    server->start(identity(), "Studio", 0, false);
    std::vector<std::unique_ptr<Viewer>> viewers;
    // One after another: sixteen handshakes at once on a busy machine under the sanitizers may
    // pass the 5 s each end gives a handshake, and a viewer turned away for that would not come.
    for (int i = 0; i < SignalServer::maximumConnections; ++i) {
        viewers.push_back(connect());
        const auto& viewer = *viewers.back();
        test::runUntil([&] { return (viewer.ready && readyHosts == i + 1) || !viewer.closes.empty(); });
        ASSERT_TRUE(viewer.ready && readyHosts == i + 1)
            << i << ": " << (viewer.closes.empty() ? "not closed" : viewer.closes[0]);
    }
    EXPECT_EQ(server->connections(), 16);

    // The 17th is turned away before TLS: every place is a known viewer's.
    auto extra = connect();
    ASSERT_TRUE(test::runUntil([&] { return !extra->closes.empty(); }));
    EXPECT_FALSE(extra->ready);
    EXPECT_EQ(server->connections(), 16);

    // The owner closes one: its place is free again, once, even if closed twice.
    accepted[0]->close("refused: busy");
    accepted[0]->close("again");
    EXPECT_EQ(server->connections(), 15);
    auto next = connect();
    ASSERT_TRUE(test::runUntil([&] { return next->ready && readyHosts == 17; }));
    EXPECT_EQ(server->connections(), 16);

    // A connection whose owner drops it without closing gives its place back too.
    accepted[1].reset();
    EXPECT_EQ(server->connections(), 15);
    // A viewer that leaves: its host connection ends and the place comes back.
    viewers[5]->connection->close("Duvo quit");
    ASSERT_TRUE(test::runUntil([&] { return server->connections() == 14; }));
    test::runFor(50ms);
    EXPECT_EQ(server->connections(), 14);
}

// A TLS client on a thread of its own, as another Mac would be: it says a message as soon as
// it is encrypted and keeps what the host sends.
class ClientThread {
public:
    std::atomic<bool> encrypted{false};
    std::atomic<bool> replied{false};

    explicit ClientThread(std::uint16_t port) {
        thread_.reset(QThread::create([this, port] {
            QSslSocket client;
            QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
            tls.setProtocol(QSsl::TlsV1_3OrLater);
            tls.setPeerVerifyMode(QSslSocket::VerifyNone);
            client.setSslConfiguration(tls);
            QEventLoop loop;
            SignalFramer replies;
            QObject::connect(&client, &QSslSocket::encrypted, [&] {
                const auto frame = SignalFramer::framed(Frame(Signal::ListWindows{}).encoded());
                client.write(frame.data(), qint64(frame.size()));
                encrypted = true;
            });
            QObject::connect(&client, &QIODevice::readyRead, [&] {
                replies.append(client.readAll().toStdString());
                if (auto body = replies.next()) {
                    replied = Frame::decode(*body).is<Signal::ClockPing>();
                    loop.quit();
                }
            });
            QObject::connect(&client, &QAbstractSocket::disconnected, &loop, &QEventLoop::quit);
            QTimer::singleShot(10s, &loop, &QEventLoop::quit);
            client.connectToHostEncrypted("127.0.0.1", port);
            loop.exec();
            client.abort();
            OPENSSL_thread_stop();  // before wait() returns, not at some point after
        }));
        thread_->start();
    }
    ~ClientThread() { thread_->wait(); }

private:
    std::unique_ptr<QThread> thread_;
};

TEST_F(SignalServerTest, TheHandshakeRunsOffTheMainThreadAndNothingSaidAroundItIsLost) {
    server->start(identity(), "Studio", 0, false);
    std::vector<Signal> received;
    server->onConnection = [&](std::shared_ptr<SignalConnection> connection) {
        connection->onSignal = [&](const Signal& signal) { received.push_back(signal); };
        // Said before TLS is done: it waits for the socket.
        connection->send(Signal::ClockPing{1});
        connection->start();
        accepted.push_back(std::move(connection));
    };
    ClientThread client(server->port());
    ASSERT_TRUE(test::runUntil([&] { return !accepted.empty(); }));

    // The main thread is busy and turns no event: the handshake still ends.
    const auto deadline = std::chrono::steady_clock::now() + test::eventLimit;
    while (!client.encrypted && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
    EXPECT_TRUE(client.encrypted);

    ASSERT_TRUE(test::runUntil([&] { return !received.empty() && client.replied; }));
    EXPECT_EQ(received, std::vector<Signal>{Signal::ListWindows{}});
    EXPECT_TRUE(accepted[0]->remote().starts_with("127.0.0.1:") || accepted[0]->remote().starts_with("::ffff:127.0.0.1:"))
        << accepted[0]->remote();
}

// With every descriptor of the process in use, a connection cannot be accepted: the listener
// says so once, waits, and takes the connection once descriptors are free again, rather than
// stopping for good or turning the event loop round and round.
// The sanitizers check memory through a pipe of their own, which they cannot make while the
// test leaves no descriptor free: they would report a fault that is not there.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool sanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool sanitized = true;
#else
constexpr bool sanitized = false;
#endif
#else
constexpr bool sanitized = false;
#endif

TEST_F(SignalServerTest, OutOfDescriptorsTheListenerWaitsAndThenTakesTheConnection) {
    if (sanitized) GTEST_SKIP() << "the sanitizers need descriptors of their own";
    server->start(identity(), "Studio", 0, false);
    ASSERT_TRUE(test::runUntil([&] { return !statuses.empty(); }));
    const int client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(client, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(server->port());
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);

    rlimit before{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &before), 0);
    // A new descriptor takes the lowest free number: none can be made once that is the limit.
    int lowestFree = 0;
    while (::fcntl(lowestFree, F_GETFD) != -1) ++lowestFree;
    rlimit scarce = before;
    scarce.rlim_cur = rlim_t(lowestFree);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &scarce), 0);
    const bool connected = ::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    const bool told = test::runUntil([&] {
        return std::any_of(statuses.begin(), statuses.end(), [](const std::string& s) { return s.starts_with("accepting waits:"); });
    });
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &before), 0);
    ASSERT_TRUE(connected);
    EXPECT_TRUE(told);
    EXPECT_TRUE(accepted.empty());

    ASSERT_TRUE(test::runUntil([&] { return accepted.size() == 1; }));
    ::close(client);
    EXPECT_EQ(std::count_if(statuses.begin(), statuses.end(), [](const std::string& s) { return s.starts_with("accepting waits:"); }), 1);
}

// Both ends speak TLS 1.3 only: a viewer of an older TLS is turned away by the listener, and a
// viewer is never ready with a host that offers only an older one.
TEST_F(SignalServerTest, NeitherEndSpeaksAnOlderTLS) {
    server->start(identity(), "Studio", 0, false);
    std::vector<std::string> hostCloses;
    server->onConnection = [&](std::shared_ptr<SignalConnection> connection) {
        connection->onReady = [&] { ++readyHosts; };
        connection->onClose = [&](const std::string& reason) { hostCloses.push_back(reason); };
        connection->start();
        accepted.push_back(std::move(connection));
    };
    QSslSocket oldViewer;
    test::connectWithOlderTls(oldViewer, server->port());
    ASSERT_TRUE(test::runUntil([&] { return !hostCloses.empty(); }));
    EXPECT_TRUE(hostCloses[0].starts_with("failed: ")) << hostCloses[0];
    EXPECT_FALSE(oldViewer.isEncrypted());
    EXPECT_EQ(readyHosts, 0);

    QTemporaryDir folder;
    const auto certificate = test::TestCertificate::make(folder.path().toStdString());
    QSslConfiguration older = certificate.serverConfiguration();
    older.setProtocol(QSsl::TlsV1_2);
    test::TestListener oldHost(older);
    std::unique_ptr<QSslSocket> oldHostSide;
    oldHost.onAccepted = [&](std::unique_ptr<QSslSocket> socket) {
        oldHostSide = std::move(socket);
        oldHostSide->startServerEncryption();
    };
    auto viewer = connect({"127.0.0.1", oldHost.port()});
    ASSERT_TRUE(test::runUntil([&] { return !viewer->closes.empty(); }));
    EXPECT_TRUE(viewer->closes[0].starts_with("failed: ")) << viewer->closes[0];
    EXPECT_FALSE(viewer->ready);
    EXPECT_EQ(viewer->connection->hostCertificate(), std::nullopt);
}

TEST_F(SignalServerTest, AConnectionThatEndsDuringItsHandshakeEndsOnceAndGivesItsPlaceBack) {
    server->start(identity(), "Studio", 0, false);
    std::vector<std::string> closes;
    server->onConnection = [&](std::shared_ptr<SignalConnection> connection) {
        connection->onClose = [&](const std::string& reason) { closes.push_back(reason); };
        connection->start();
        accepted.push_back(std::move(connection));
    };

    // Closed by its owner before it is ready: the viewer is let go at once.
    auto early = connect();
    ASSERT_TRUE(test::runUntil([&] { return !accepted.empty(); }));
    accepted[0]->close("Duvo quit");
    EXPECT_EQ(server->connections(), 0);
    ASSERT_TRUE(test::runUntil([&] { return !early->closes.empty(); }));

    // A peer that opens TCP and never speaks TLS is ended by the readiness limit.
    QTcpSocket silent;
    silent.connectToHost(QHostAddress::LocalHost, server->port());
    ASSERT_TRUE(test::runUntil([&] { return closes.size() == 2; }));
    EXPECT_EQ(closes, (std::vector<std::string>{"Duvo quit", "not ready within 5 s"}));
    EXPECT_EQ(server->connections(), 0);

    // One that is dropped during its handshake, and a server dropped with one under way.
    auto dropped = connect();
    ASSERT_TRUE(test::runUntil([&] { return accepted.size() == 3; }));
    accepted[2].reset();
    EXPECT_EQ(server->connections(), 0);
    auto last = connect();
    ASSERT_TRUE(test::runUntil([&] { return accepted.size() == 4; }));
    server.reset();
    // Either may have finished TLS on its side first; each is let go all the same.
    ASSERT_TRUE(test::runUntil([&] { return !dropped->closes.empty() && (last->ready || !last->closes.empty()); }));
}

std::size_t openDescriptors() {
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++count;
    return count;
}

// Strangers from one address hold a few places at most: a newcomer beyond them is turned away
// while they are new, and afterwards takes the place of the oldest, which is closed with the
// reason.
TEST_F(SignalServerTest, StrangersFromOneAddressHoldAFewPlacesAtMost) {
    std::vector<std::string> hostCloses;
    std::vector<std::unique_ptr<Viewer>> viewers;
    const auto admitted = [&] {
        viewers.push_back(connect());
        ASSERT_TRUE(test::runUntil([&] { return viewers.back()->ready; }));
        accepted.back()->onClose = [&](const std::string& reason) { hostCloses.push_back(reason); };
    };
    // The address's places fill, and a newcomer arrives while they are all new. On a busy
    // machine the handshakes may outlast the grace, which the server counts on the same
    // monotonic clock: the newcomer then rightly takes the oldest place, and the places are
    // filled again on a fresh server.
    for (;;) {
        server->start(identity(), "Studio", 0, false);
        const double filling = monotonicSeconds();
        for (int i = 0; i < ConnectionSlots::unprovenPerAddress; ++i) admitted();
        auto early = connect();
        ASSERT_TRUE(test::runUntil([&] { return !early->closes.empty() || early->ready; }));
        if (!early->ready) break;
        ASSERT_GE(monotonicSeconds() - filling, ConnectionSlots::newcomerGrace)
            << "a newcomer took the place of a stranger still in its grace";
        accepted.clear();
        viewers.clear();
        hostCloses.clear();
        makeServer();
    }
    EXPECT_TRUE(hostCloses.empty());

    test::runFor(std::chrono::milliseconds(int(ConnectionSlots::newcomerGrace * 1000) + 100));
    admitted();
    admitted();
    EXPECT_EQ(server->connections(), ConnectionSlots::unprovenPerAddress);
    EXPECT_EQ(hostCloses, std::vector<std::string>(2, SignalServer::evictedReason));
    ASSERT_TRUE(test::runUntil([&] { return !viewers[0]->closes.empty() && !viewers[1]->closes.empty(); }));
    for (std::size_t i = 2; i < viewers.size(); ++i) EXPECT_TRUE(viewers[i]->closes.empty()) << i;
}

// Strangers from a viewer's own address that connected and said nothing, or only the start of a
// TLS hello, held every place the address has, and a viewer arriving among them was turned away:
// they now take none from it.
TEST_F(SignalServerTest, StrangersThatSayNothingTakeNoPlaceFromAViewer) {
    struct Case {
        const char* name;
        QByteArray firstWords;
    };
    const std::vector<Case> cases = {
        {"nothing", {}},
        {"one byte of a hello", QByteArray("\x16", 1)},
        {"a record header without its body", QByteArray("\x16\x03\x01\x02\x00", 5)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server = SignalServer::make();
        accepted.clear();
        server->start(identity(), "Studio", 0, false);
        // A connection is taken for a known viewer's once its TLS is up, as a reconnecting
        // viewer's is once it has said who it is.
        server->onConnection = [this](std::shared_ptr<SignalConnection> connection) {
            SignalConnection* raw = connection.get();
            connection->onReady = [this, raw] { server->authenticated(*raw); };
            connection->start();
            accepted.push_back(std::move(connection));
        };
        // Counted before the sockets are made: a socket closed as the case ends still says so.
        std::size_t connected = 0;
        std::size_t ended = 0;
        std::vector<std::unique_ptr<QTcpSocket>> strangers;
        for (int i = 0; i < 2 * ConnectionSlots::unprovenPerAddress; ++i) {
            strangers.push_back(std::make_unique<QTcpSocket>());
            QTcpSocket* stranger = strangers.back().get();
            QObject::connect(stranger, &QTcpSocket::connected, [&connected, stranger, &c] {
                ++connected;
                if (!c.firstWords.isEmpty()) stranger->write(c.firstWords);
            });
            QObject::connect(stranger, &QTcpSocket::disconnected, [&ended] { ++ended; });
            stranger->connectToHost(QHostAddress::LocalHost, server->port());
        }
        ASSERT_TRUE(test::runUntil([&] { return connected == strangers.size(); }));
        if (!c.firstWords.isEmpty()) {
            // Each was taken in as it spoke: the address's places are full, and every stranger
            // beyond them was turned away or took one of theirs.
            ASSERT_TRUE(test::runUntil([&] {
                return server->connections() == ConnectionSlots::unprovenPerAddress &&
                       ended == strangers.size() - ConnectionSlots::unprovenPerAddress;
            }));
        }
        auto viewer = connect();
        ASSERT_TRUE(test::runUntil([&] { return viewer->ready || !viewer->closes.empty(); }));
        EXPECT_TRUE(viewer->ready);
        EXPECT_TRUE(viewer->closes.empty()) << viewer->closes.front();
        accepted.clear();
        server.reset();
    }
}

// Strangers that send a byte and leave at once, faster than the host takes them in, used to be
// taken through TLS one after another long after they had gone: each now takes no place.
TEST_F(SignalServerTest, AStrangerGoneWhenItIsTakenInTakesNoPlace) {
    server->start(identity(), "Studio", 0, false);
    std::size_t handedOver = 0;
    server->onConnection = [this, &handedOver](std::shared_ptr<SignalConnection> connection) {
        ++handedOver;
        connection->start();
        accepted.push_back(std::move(connection));
    };
    std::vector<int> gone;
    for (int i = 0; i < 2 * ConnectionSlots::unprovenPerAddress; ++i) {
        const int descriptor = ::socket(AF_INET, SOCK_STREAM, 0);
        ASSERT_GE(descriptor, 0);
        sockaddr_in host{};
        host.sin_family = AF_INET;
        host.sin_port = htons(server->port());
        host.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(::connect(descriptor, reinterpret_cast<sockaddr*>(&host), sizeof host), 0);
        // The first byte of a TLS record, then nothing more ever: the sending side is shut
        // before the host's event loop turns to take the connection in.
        ASSERT_EQ(::send(descriptor, "\x16", 1, MSG_NOSIGNAL), 1);
        ::shutdown(descriptor, SHUT_WR);
        gone.push_back(descriptor);
    }
    auto viewer = connect();
    ASSERT_TRUE(test::runUntil([&] { return viewer->ready || !viewer->closes.empty(); }));
    EXPECT_TRUE(viewer->ready);
    // The viewer's connection only.
    EXPECT_EQ(handedOver, 1u);
    for (const int descriptor : gone) ::close(descriptor);
}

TEST(SignalServer, ADescriptorQtRefusesIsClosed) {
    test::application();
    QTemporaryDir folder;
    const auto refuse = [&] {
        // Opened as a path only: open, but nothing a socket can be made of.
        const int descriptor = ::open(folder.path().toLocal8Bit().constData(), O_PATH | O_CLOEXEC);
        ASSERT_GE(descriptor, 0);
        EXPECT_EQ(adoptAccepted(descriptor, QSslConfiguration::defaultConfiguration()), nullptr);
        EventLog::flush();  // the log's own file is open only while a line is written
    };
    refuse();  // the first socket opens what Qt keeps for good
    const auto before = openDescriptors();
    for (int i = 0; i < 20; ++i) refuse();
    EXPECT_EQ(openDescriptors(), before);
}

TEST(SignalServer, IsMadeOnlyThroughMake) {
    // Each uses shared_from_this: one built outside a shared_ptr would fail at its first callback.
    static_assert(!std::is_default_constructible_v<SignalServer>);
    static_assert(!std::is_default_constructible_v<Discovery>);
    static_assert(!std::is_constructible_v<SignalConnection, SignalConnection::Endpoint>);
    static_assert(!std::is_constructible_v<SignalConnection, std::unique_ptr<QSslSocket>>);
    EXPECT_NE(SignalServer::make(), nullptr);
}

TEST(Discovery, SortsNamesAsPeopleRead) {
    const auto nearby = [](std::string name, std::uint16_t port = 1) {
        return Discovery::Nearby{std::move(name), {"127.0.0.1", port}, std::nullopt};
    };
    std::vector<Discovery::Nearby> list = {nearby("Office"), nearby("Mac 10"), nearby("atelier"), nearby("Mac 9"),
                                           nearby("mac 9", 2),  nearby("Mac 9", 3)};
    Discovery::sortByName(list);
    std::vector<std::string> names;
    std::vector<std::uint16_t> ports;
    for (const auto& entry : list) {
        names.push_back(entry.name);
        ports.push_back(entry.endpoint.port);
    }
    EXPECT_EQ(names, (std::vector<std::string>{"atelier", "Mac 9", "mac 9", "Mac 9", "Mac 10", "Office"}));
    EXPECT_EQ(std::vector<std::uint16_t>(ports.begin() + 1, ports.begin() + 4), (std::vector<std::uint16_t>{1, 2, 3}));
}

TEST_F(SignalServerTest, APublishedHostIsFoundResolvedAndReachable) {
    const std::string name = "Duvo Test " + Uuid::random().text().substr(0, 8);
    server->start(identity(), name, 0, true);
    ASSERT_EQ(server->advertisedName(), name);
    server->advertise("TestModel1,1");
    // A second host that never says its model; "atelier" sorts before "Duvo" whatever the case.
    auto other = SignalServer::make();
    const std::string otherName = "atelier " + Uuid::random().text().substr(0, 8);
    other->start(identity(), otherName, 0, true);

    auto discovery = Discovery::make();
    std::vector<std::vector<Discovery::Nearby>> reports;
    discovery->onChange = [&](const std::vector<Discovery::Nearby>& list) { reports.push_back(list); };
    discovery->start();
    discovery->start();  // one browser

    const auto found = [&]() -> std::optional<Discovery::Nearby> {
        if (reports.empty()) return std::nullopt;
        for (const auto& entry : reports.back()) {
            if (entry.name == name && entry.model) return entry;
        }
        return std::nullopt;
    };
    const auto otherFound = [&] {
        return !reports.empty() && std::any_of(reports.back().begin(), reports.back().end(),
                                               [&](const auto& entry) { return entry.name == otherName; });
    };
    ASSERT_TRUE(test::runUntil([&] { return found().has_value() && otherFound(); }));
    const auto host = *found();
    const auto& list = reports.back();
    const auto otherAt = std::find_if(list.begin(), list.end(), [&](const auto& e) { return e.name == otherName; });
    const auto hostAt = std::find_if(list.begin(), list.end(), [&](const auto& e) { return e.name == name; });
    EXPECT_LT(otherAt, hostAt);
    EXPECT_EQ(otherAt->model, std::nullopt);
    EXPECT_EQ(host.model, "TestModel1,1");
    EXPECT_EQ(host.endpoint.port, server->port());
    // Listed once however many interfaces and protocols it was seen on.
    EXPECT_EQ(std::count_if(reports.back().begin(), reports.back().end(),
                            [&](const auto& entry) { return entry.name == name; }),
              1);

    auto viewer = connect(host.endpoint);
    ASSERT_TRUE(test::runUntil([&] { return viewer->ready; }));
    EXPECT_EQ(viewer->connection->hostCertificate(), identity().fingerprint);
    viewer->connection->close("done");

    // The host stops publishing: it leaves the list.
    server->stop();
    ASSERT_TRUE(test::runUntil(
        [&] {
            return std::none_of(reports.back().begin(), reports.back().end(),
                                [&](const auto& entry) { return entry.name == name; });
        },
        15s));
    discovery->stop();
}

TEST_F(SignalServerTest, ANameTakenByAnotherHostIsRenamedAndTheNewNameReported) {
    const std::string name = "Duvo Twin " + Uuid::random().text().substr(0, 8);
    server->start(identity(), name, 0, true);
    auto discovery = Discovery::make();
    std::vector<Discovery::Nearby> latest;
    discovery->onChange = [&](const std::vector<Discovery::Nearby>& list) { latest = list; };
    discovery->start();
    const auto published = [&](const std::optional<std::string>& as, std::uint16_t port) {
        return as && std::any_of(latest.begin(), latest.end(), [&](const Discovery::Nearby& entry) {
                   return entry.name == *as && entry.endpoint.port == port;
               });
    };
    ASSERT_TRUE(test::runUntil([&] { return published(name, server->port()); }));

    // A second host asks for the same name: Avahi moves it to another, which it then reports.
    auto twin = SignalServer::make();
    twin->start(identity(), name, 0, true);
    ASSERT_TRUE(test::runUntil([&] { return twin->advertisedName() != name; }));
    EXPECT_EQ(server->advertisedName(), name);
    ASSERT_TRUE(test::runUntil([&] { return published(twin->advertisedName(), twin->port()); }))
        << *twin->advertisedName();
    EXPECT_TRUE(published(name, server->port()));
    twin->stop();
    discovery->stop();
}

TEST(Discovery, ABrowserThatCannotReachAvahiSaysSoInTheLog) {
    // In a process of its own: the system bus connection is shared within a process.
    test::application();
    QTemporaryDir home;
    QProcess browse;
    auto environment = QProcessEnvironment::systemEnvironment();
    environment.insert("HOME", home.path());
    environment.insert("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=" + home.path() + "/no-bus-here");
    browse.setProcessEnvironment(environment);
    browse.start(QString::fromStdString(test::helperPath("BrowseOnce")), {});
    ASSERT_TRUE(browse.waitForFinished(10'000));
    EXPECT_EQ(browse.readAllStandardOutput(), "");  // no list reported
    std::ifstream log(std::filesystem::path(home.path().toStdString()) / "Library/Logs/Duvo/events.log");
    const std::string text(std::istreambuf_iterator<char>(log), {});
    EXPECT_NE(text.find(" net: Bonjour browsing failed: "), std::string::npos) << text;
}

}  // namespace
}  // namespace duvo
