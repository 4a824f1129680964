#include "DuvoKit/Protocol/Frame.h"
#include "DuvoPlatform/Link/SignalConnection.h"
#include "DuvoPlatform/Link/detail/HandshakeThread.h"
#include "DuvoPlatform/Link/detail/SignalFramer.h"
#include "DuvoPlatform/Link/detail/TlsChannel.h"
#include "TestSupport.h"

#include <QCryptographicHash>
#include <QProcess>
#include <QTcpSocket>
#include <QTimer>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/ssl.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <thread>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace duvo {
namespace {

using namespace std::chrono_literals;

// Everything a connection reported, checked for the once-only rules as it happens.
struct Probe {
    int ready = 0;
    std::vector<Signal> received;
    std::vector<std::string> closes;
    std::vector<std::int64_t> otherVersions;
    int ended = 0;
    bool endedBeforeClose = false;

    void attach(SignalConnection& connection) {
        connection.onReady = [this] { ++ready; };
        connection.onSignal = [this](const Signal& signal) { received.push_back(signal); };
        connection.onClose = [this](const std::string& reason) { closes.push_back(reason); };
        connection.onOtherVersion = [this](std::int64_t version) { otherVersions.push_back(version); };
        connection.onEnded = [this] {
            if (closes.empty()) endedBeforeClose = true;
            ++ended;
        };
    }
    bool closed() const { return !closes.empty(); }
    // Every end is reported exactly once, onClose before onEnded.
    void expectEndedOnce() const {
        EXPECT_EQ(closes.size(), 1u);
        EXPECT_EQ(ended, 1);
        EXPECT_FALSE(endedBeforeClose);
    }
};

class SignalConnectionTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::application();
        ASSERT_TRUE(folder.isValid());
        certificate = test::TestCertificate::make(folder.path().toStdString());
        listener = std::make_unique<test::TestListener>(certificate.serverConfiguration());
        listener->onAccepted = [this](std::unique_ptr<QSslSocket> socket) {
            acceptedSocket = socket.get();
            host = SignalConnection::make(std::move(socket));
            hostProbe.attach(*host);
            if (onHost) onHost(*host);
            host->start();
        };
    }

    std::string expectedFingerprint() const {
        return QCryptographicHash::hash(certificate.certificate.toDer(), QCryptographicHash::Sha256).toHex().toStdString();
    }

    // From here on the host side is taken through TLS as the real listener takes it, off this
    // thread and into Duvo's own TLS stream, instead of through Qt's socket.
    void hostAsTheListenerDoes() {
        handshakes = HandshakeThread::make();
        listener->onDescriptor = [this](qintptr descriptor) {
            host = SignalConnection::make(handshakes->begin(descriptor, certificate.serverConfiguration()));
            hostProbe.attach(*host);
            if (onHost) onHost(*host);
            host->start();
        };
    }

    std::shared_ptr<SignalConnection> makeViewer(Probe& probe) {
        auto viewer = SignalConnection::make(SignalConnection::Endpoint{"127.0.0.1", listener->port()});
        probe.attach(*viewer);
        return viewer;
    }

    QTemporaryDir folder;
    test::TestCertificate certificate;
    std::unique_ptr<test::TestListener> listener;
    Probe hostProbe;
    std::shared_ptr<HandshakeThread> handshakes;
    std::shared_ptr<SignalConnection> host;
    QSslSocket* acceptedSocket = nullptr;
    std::function<void(SignalConnection&)> onHost;
};

TEST_F(SignalConnectionTest, TwoProcessesExchangeSignalsAndTheViewerPinsTheHostCertificate) {
    bool tls13 = false;
    onHost = [&](SignalConnection& connection) {
        connection.onReady = [&] {
            ++hostProbe.ready;
            tls13 = acceptedSocket->sessionProtocol() == QSsl::TlsV1_3;
            host->send(Signal::Challenge{"Studio", std::string(64, 'c')});
        };
        connection.onSignal = [&](const Signal& signal) {
            hostProbe.received.push_back(signal);
            if (hostProbe.received.size() == 4) host->send(Signal::Refused{Refusal::busy}, "refused: busy");
        };
    };
    QProcess viewer;
    viewer.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    viewer.start(QString::fromStdString(test::helperPath("SignalViewer")),
                 {"127.0.0.1", QString::number(listener->port())});
    ASSERT_TRUE(viewer.waitForStarted());
    ASSERT_TRUE(test::runUntil([&] { return viewer.state() == QProcess::NotRunning; }));
    EXPECT_EQ(viewer.exitCode(), 0);

    // What the openssl tool makes of the same certificate.
    QProcess openssl;
    openssl.start("sh", {"-c", QString("openssl x509 -in '%1' -outform DER | sha256sum")
                                   .arg(QString::fromStdString(certificate.certificateFile.string()))});
    ASSERT_TRUE(openssl.waitForFinished());
    const std::string fingerprint = openssl.readAllStandardOutput().left(64).toStdString();
    ASSERT_EQ(fingerprint.size(), 64u);
    EXPECT_EQ(fingerprint, expectedFingerprint());

    const QStringList lines = QString::fromUtf8(viewer.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 4);
    EXPECT_EQ(lines.mid(0, 3), QStringList({"ready " + QString::fromStdString(fingerprint), "signal challenge", "signal refused"}));
    // The host's graceful end is what the viewer's next read sees.
    EXPECT_TRUE(lines[3].startsWith("closed receive failed: ")) << lines[3].toStdString();

    EXPECT_TRUE(tls13);
    EXPECT_EQ(hostProbe.ready, 1);
    ASSERT_EQ(hostProbe.received.size(), 4u);
    EXPECT_EQ(hostProbe.received[0], Signal(Signal::Authenticate{fingerprint}));
    for (int i = 1; i <= 3; ++i) EXPECT_EQ(hostProbe.received[i], Signal(Signal::ClockPing{double(i)}));
    EXPECT_EQ(hostProbe.closes, std::vector<std::string>{"refused: busy"});
    hostProbe.expectEndedOnce();
    EXPECT_EQ(host->hostCertificate(), std::nullopt);  // never on the accepted side
}

TEST_F(SignalConnectionTest, ViewerKnowsTheFingerprintWhenReadyAndCloseReportsOnce) {
    Probe viewerProbe;
    auto viewer = makeViewer(viewerProbe);
    std::optional<std::string> atReady;
    viewer->onReady = [&] {
        ++viewerProbe.ready;
        atReady = viewer->hostCertificate();
    };
    EXPECT_EQ(viewer->hostCertificate(), std::nullopt);
    viewer->start();
    ASSERT_TRUE(test::runUntil([&] { return viewerProbe.ready == 1 && hostProbe.ready == 1; }));
    EXPECT_EQ(atReady, expectedFingerprint());

    for (int i = 0; i < 20; ++i) viewer->send(Signal::ClockPing{double(i)});
    ASSERT_TRUE(test::runUntil([&] { return hostProbe.received.size() == 20; }));
    for (int i = 0; i < 20; ++i) EXPECT_EQ(hostProbe.received[i], Signal(Signal::ClockPing{double(i)}));

    // A close from inside onClose, and one more after it, report nothing more.
    viewer->onClose = [&](const std::string& reason) {
        viewerProbe.closes.push_back(reason);
        viewer->close("again from inside");
    };
    viewer->close("Duvo quit");
    viewer->close("and once more");
    viewer->send(Signal::ClockPing{99});
    viewer->send(Signal::ClockPing{100}, "after the end");
    ASSERT_TRUE(test::runUntil([&] { return hostProbe.closed(); }));
    test::runFor(100ms);
    EXPECT_EQ(viewerProbe.closes, std::vector<std::string>{"Duvo quit"});
    viewerProbe.expectEndedOnce();
    EXPECT_EQ(hostProbe.received.size(), 20u);
    hostProbe.expectEndedOnce();
    EXPECT_TRUE(hostProbe.closes[0].starts_with("receive failed: ")) << hostProbe.closes[0];
    EXPECT_EQ(viewer->hostCertificate(), expectedFingerprint());  // still known after the end
}

// The kernel's own retransmissions would keep a link whose peer vanished "open" for about 15
// minutes while pings keep data in flight: both ends bound unacknowledged data instead.
TEST_F(SignalConnectionTest, BothEndsGiveUpOnDataUnacknowledgedForTheDeadPeerBound) {
    Probe viewerProbe;
    auto viewer = makeViewer(viewerProbe);
    viewer->start();
    ASSERT_TRUE(test::runUntil([&] { return viewerProbe.ready == 1 && hostProbe.ready == 1; }));
    const auto bound = [](int descriptor) {
        unsigned int milliseconds = 0;
        socklen_t size = sizeof milliseconds;
        EXPECT_EQ(getsockopt(descriptor, IPPROTO_TCP, TCP_USER_TIMEOUT, &milliseconds, &size), 0);
        return std::chrono::milliseconds(milliseconds);
    };
    EXPECT_EQ(bound(static_cast<int>(acceptedSocket->socketDescriptor())), SignalConnection::deadPeerLimit);
    // The viewer's socket is private to its connection: found among this process's descriptors
    // as the one whose local port the host sees as its peer's.
    std::optional<int> viewerSide;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        const int descriptor = std::stoi(entry.path().filename().string());
        sockaddr_in local{};
        socklen_t size = sizeof local;
        if (getsockname(descriptor, reinterpret_cast<sockaddr*>(&local), &size) != 0 || local.sin_family != AF_INET) continue;
        if (ntohs(local.sin_port) == acceptedSocket->peerPort()) viewerSide = descriptor;
    }
    ASSERT_TRUE(viewerSide);
    EXPECT_EQ(bound(*viewerSide), SignalConnection::deadPeerLimit);
}

// Two network namespaces joined by a veth pair, each held by a child that only waits, so that
// this process's main thread can make sockets in either and take one side's link down. Sockets
// keep the namespace they were made in; the thread goes back home after each step.
class SplitNetwork {
public:
    SplitNetwork() {
        home_ = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
        for (auto& side : sides_) {
            int ready[2];
            if (::pipe(ready) != 0) return;
            side.holder = ::fork();
            if (side.holder == 0) {
                const char said = ::unshare(CLONE_NEWNET) == 0 ? 'y' : 'n';
                [[maybe_unused]] const auto written = ::write(ready[1], &said, 1);
                for (;;) ::pause();
            }
            ::close(ready[1]);
            char said = 'n';
            const bool heard = side.holder > 0 && ::read(ready[0], &said, 1) == 1 && said == 'y';
            ::close(ready[0]);
            if (!heard) return;
            side.descriptor = ::open(("/proc/" + std::to_string(side.holder) + "/ns/net").c_str(), O_RDONLY | O_CLOEXEC);
        }
        const auto pid = [&](int index) { return std::to_string(sides_[index].holder); };
        made_ = home_ >= 0 && sides_[0].descriptor >= 0 && sides_[1].descriptor >= 0 &&
                run(home_, "ip link add duvo-split0 netns " + pid(0) + " type veth peer name duvo-split1 netns " + pid(1)) &&
                run(sides_[0].descriptor, "ip link set lo up && ip addr add 198.18.91.1/24 dev duvo-split0 && ip link set duvo-split0 up") &&
                run(sides_[1].descriptor, "ip link set lo up && ip addr add 198.18.91.2/24 dev duvo-split1 && ip link set duvo-split1 up");
    }
    ~SplitNetwork() {
        for (auto& side : sides_) {
            if (side.descriptor >= 0) ::close(side.descriptor);
            if (side.holder > 0) {
                ::kill(side.holder, SIGKILL);
                ::waitpid(side.holder, nullptr, 0);
            }
        }
        if (home_ >= 0) ::close(home_);
    }
    bool made() const { return made_; }
    // Runs `step` on this thread inside side 0 (the host's, 198.18.91.1) or 1 (the viewer's).
    bool inside(int side, const std::function<void()>& step) { return within(sides_[side].descriptor, step); }
    // The host side's link goes down or up.
    bool hostLink(bool up) { return run(sides_[0].descriptor, std::string("ip link set duvo-split0 ") + (up ? "up" : "down")); }

private:
    struct Side {
        pid_t holder = -1;
        int descriptor = -1;
    };
    bool run(int descriptor, const std::string& command) {
        bool ran = false;
        within(descriptor, [&] { ran = std::system((command + " >/dev/null 2>&1").c_str()) == 0; });
        return ran;
    }
    bool within(int descriptor, const std::function<void()>& step) {
        if (descriptor != home_ && ::setns(descriptor, CLONE_NEWNET) != 0) return false;
        step();
        return ::setns(home_, CLONE_NEWNET) == 0;
    }
    int home_ = -1;
    std::array<Side, 2> sides_;
    bool made_ = false;
};

// Once its owner watches the other end's silence itself, a link lives through a blip that
// spans the moment the dead-peer bound after an earlier blip ends: Linux may count its bound on
// unacknowledged data from that earlier, recovered outage and would end the link at the first
// retransmission of the later one.
TEST_F(SignalConnectionTest, AWatchedLinkLivesThroughABlipTheDeadPeerBoundAfterAnEarlierOne) {
    SplitNetwork network;
    if (!network.made()) GTEST_SKIP() << "cannot make network namespaces and links here";
    quint16 port = 0;
    ASSERT_TRUE(network.inside(0, [&] {
        listener->close();
        if (listener->listen(QHostAddress("198.18.91.1"), 0)) port = listener->port();
    }));
    ASSERT_NE(port, 0);
    Probe viewerProbe;
    std::shared_ptr<SignalConnection> viewer;
    ASSERT_TRUE(network.inside(1, [&] {
        viewer = SignalConnection::make(SignalConnection::Endpoint{"198.18.91.1", port});
        viewerProbe.attach(*viewer);
        viewer->start();
    }));
    ASSERT_TRUE(test::runUntil([&] { return viewerProbe.ready == 1 && hostProbe.ready == 1; }));
    host->watchedForSilence();
    viewer->watchedForSilence();
    // Both ends send twice a second, as the viewer's pings and the host's answers do.
    std::int64_t sent = 0;
    QTimer pings;
    QObject::connect(&pings, &QTimer::timeout, [&] {
        ++sent;
        viewer->send(Signal::ClockPing{static_cast<double>(sent)});
        host->send(Signal::ClockPing{static_cast<double>(sent)});
    });
    pings.start(500);
    const auto blip = [&](std::chrono::milliseconds length) {
        ASSERT_TRUE(network.hostLink(false));
        test::runFor(length);
        ASSERT_TRUE(network.hostLink(true));
    };
    const auto first = std::chrono::steady_clock::now();
    test::runFor(1s);
    blip(3s);
    ASSERT_TRUE(test::runUntil([&] { return viewerProbe.received.size() + 2 >= static_cast<std::size_t>(sent); }));
    const auto untilSecond = std::chrono::duration_cast<std::chrono::milliseconds>(first + 14s - std::chrono::steady_clock::now());
    test::runFor(std::max(untilSecond, 0ms));
    blip(10s);
    const auto heard = viewerProbe.received.size();
    ASSERT_TRUE(test::runUntil([&] { return viewerProbe.received.size() > heard + 2 || viewerProbe.closed(); }));
    EXPECT_EQ(hostProbe.closes, std::vector<std::string>{});
    EXPECT_EQ(viewerProbe.closes, std::vector<std::string>{});
}

TEST_F(SignalConnectionTest, DroppingAConnectionCallsNothing) {
    Probe viewerProbe;
    auto viewer = makeViewer(viewerProbe);
    viewer->start();
    ASSERT_TRUE(test::runUntil([&] { return viewerProbe.ready == 1 && hostProbe.ready == 1; }));
    viewer.reset();
    ASSERT_TRUE(test::runUntil([&] { return hostProbe.closed(); }));
    EXPECT_TRUE(viewerProbe.closes.empty());
    EXPECT_EQ(viewerProbe.ended, 0);
    hostProbe.expectEndedOnce();
}

TEST_F(SignalConnectionTest, NothingListeningEndsOnceWithoutReady) {
    const quint16 port = listener->port();
    listener->close();  // the port is free again and nothing listens on it
    Probe viewerProbe;
    auto viewer = SignalConnection::make(SignalConnection::Endpoint{"127.0.0.1", port});
    viewerProbe.attach(*viewer);
    viewer->start();
    ASSERT_TRUE(test::runUntil([&] { return viewerProbe.closed(); }));
    test::runFor(100ms);
    viewerProbe.expectEndedOnce();
    EXPECT_EQ(viewerProbe.ready, 0);
    EXPECT_TRUE(viewerProbe.closes[0].starts_with("unreachable: ")) << viewerProbe.closes[0];
    EXPECT_EQ(viewer->hostCertificate(), std::nullopt);
}

TEST_F(SignalConnectionTest, PeersThatNeverCompleteTLSAreClosedAfterFiveSeconds) {
    // A viewer that opens TCP and never starts TLS, towards our host side...
    QTcpSocket plainViewer;
    plainViewer.connectToHost(QHostAddress::LocalHost, listener->port());
    // ...and our viewer towards a host that accepts TCP and never answers.
    QTcpServer silentHost;
    ASSERT_TRUE(silentHost.listen(QHostAddress::LocalHost, 0));
    Probe viewerProbe;
    auto viewer = SignalConnection::make(SignalConnection::Endpoint{"127.0.0.1", silentHost.serverPort()});
    viewerProbe.attach(*viewer);
    viewer->start();

    ASSERT_TRUE(test::runUntil([&] { return viewerProbe.closed() && hostProbe.closed(); }));
    EXPECT_EQ(viewerProbe.closes, std::vector<std::string>{"not ready within 5 s"});
    EXPECT_EQ(hostProbe.closes, std::vector<std::string>{"not ready within 5 s"});
    EXPECT_EQ(viewerProbe.ready + hostProbe.ready, 0);
    viewerProbe.expectEndedOnce();
    hostProbe.expectEndedOnce();
}

TEST_F(SignalConnectionTest, AClientOfAnOlderTLSIsTurnedAway) {
    QSslSocket oldClient;
    test::connectWithOlderTls(oldClient, listener->port());
    ASSERT_TRUE(test::runUntil([&] { return hostProbe.closed(); }));
    EXPECT_FALSE(oldClient.isEncrypted());
    EXPECT_EQ(hostProbe.ready, 0);
    EXPECT_TRUE(hostProbe.closes[0].starts_with("failed: ")) << hostProbe.closes[0];
    hostProbe.expectEndedOnce();
}

// Raw bytes from a TLS client that is not a SignalConnection, and what the host side makes of them.
struct RawCase {
    const char* name;
    std::string bytes;
    bool thenDisconnect;
    std::vector<Signal> delivered;
    std::vector<std::int64_t> otherVersions;
    std::optional<std::string> reason;  // absent: the connection stays open; ending in ": ", the start of it
    bool refusedInReply;
};

std::string framedText(const std::string& json) { return SignalFramer::framed(json); }

// `count` pings numbered from 0, as signals and as one stream of frames.
struct Pings {
    std::vector<Signal> sent;
    std::string bytes;
    explicit Pings(int count) {
        for (int i = 0; i < count; ++i) {
            sent.push_back(Signal::ClockPing{double(i)});
            bytes += framedText(Frame(sent.back()).encoded());
        }
    }
};

// A TLS client that is not a SignalConnection: once encrypted it writes the bytes, then leaves
// when asked to. It writes them in pieces, one a turn of the event loop: encrypting megabytes in
// one go would hold this thread, which the host's side of the test shares, for seconds under the
// sanitizers, and the host's readiness limit would run out behind it.
std::unique_ptr<QSslSocket> rawClient(std::uint16_t port, const std::string& bytes, bool thenDisconnect) {
    static constexpr std::size_t piece = 256 * 1024;
    auto client = std::make_unique<QSslSocket>();
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.setProtocol(QSsl::TlsV1_3OrLater);
    tls.setPeerVerifyMode(QSslSocket::VerifyNone);
    client->setSslConfiguration(tls);
    auto* raw = client.get();
    auto sent = std::make_shared<std::size_t>(0);
    auto step = std::make_shared<std::function<void()>>();
    *step = [raw, bytes, thenDisconnect, sent, again = std::weak_ptr<std::function<void()>>(step)] {
        const std::size_t size = std::min(piece, bytes.size() - *sent);
        raw->write(bytes.data() + *sent, qint64(size));
        *sent += size;
        if (*sent < bytes.size()) {
            if (auto next = again.lock()) QTimer::singleShot(0, raw, *next);
        } else if (thenDisconnect) {
            raw->disconnectFromHost();
        }
    };
    QObject::connect(raw, &QSslSocket::encrypted, raw, [step] { (*step)(); });
    client->connectToHostEncrypted("127.0.0.1", port);
    return client;
}

// Link-test messages of `filler` bytes each, numbered from 0, at least `total` bytes in all.
struct LinkTests {
    std::vector<Signal> sent;
    std::string bytes;
};
LinkTests linkTests(std::size_t total, std::size_t filler) {
    LinkTests made;
    for (std::int64_t index = 0; made.bytes.size() < total; ++index) {
        made.sent.push_back(Signal::LinkTest{index, 0, std::string(filler, 'f')});
        made.bytes += framedText(Frame(made.sent.back()).encoded());
    }
    return made;
}

std::vector<RawCase> rawCases() {
    const std::string listWindows = Frame(Signal::ListWindows{}).encoded();
    const Pings fifty(50);
    // Far more than one turn of the event loop hands up.
    const Pings burst(5 * SignalConnection::messagesPerTurn);
    // Megabytes: most of it still in the socket when the peer's end is seen.
    const LinkTests large = linkTests(std::size_t(4) << 20, 100'000);
    // Many times what is handed up in a turn, in small messages. Qt's own TLS socket, as a
    // receiver, loses the tail of this now and then: it gives up what it still holds encrypted
    // when it sees the end; the host's TLS stream reads it all after the end.
    const LinkTests many = linkTests(std::size_t(12) << 20, 1000);
    const std::string tooLong("\x00\x10\x00\x01", 4);  // 1,048,577
    return {
        {"another version, then a message that is not read",
         framedText(Frame(16, Signal::ListWindows{}).encoded()) + framedText(listWindows), false, {}, {16},
         "the other Mac runs protocol 16, this one 17", true},
        {"another version with a case this one lacks", framedText(R"({"version":16,"signal":{"teleport":{}}})"), false,
         {}, {16}, "the other Mac runs protocol 16, this one 17", true},
        {"this version with an unknown case", framedText(R"({"version":17,"signal":{"teleport":{}}})"), false, {}, {},
         "unreadable message", false},
        {"not JSON", framedText("hello, host"), false, {}, {}, "unreadable message", false},
        {"no version", framedText(R"({"signal":{"listWindows":{}}})"), false, {}, {}, "unreadable message", false},
        {"empty message, then one", framedText("") + framedText(listWindows), false, {Signal::ListWindows{}}, {},
         std::nullopt, false},
        {"fifty in one write", fifty.bytes, false, fifty.sent, {}, std::nullopt, false},
        {"a burst, then the peer leaves: all of it comes first", burst.bytes, true, burst.sent, {},
         "receive failed: ", false},
        {"megabytes, then the peer leaves: all of it comes first", large.bytes, true, large.sent, {},
         "receive failed: ", false},
        {"many megabytes of small messages, then the peer leaves: all of it comes first", many.bytes, true, many.sent,
         {}, "receive failed: ", false},
        {"length over the limit", framedText(listWindows) + tooLong, false, {Signal::ListWindows{}}, {},
         "failed: Message too long", false},
        {"a message, then the peer leaves", framedText(listWindows), true, {Signal::ListWindows{}}, {},
         "receive failed: ", false},
    };
}

TEST_F(SignalConnectionTest, RawPeerCases) {
    hostAsTheListenerDoes();
    for (const auto& example : rawCases()) {
        SCOPED_TRACE(example.name);
        hostProbe = Probe{};
        host.reset();
        const auto client = rawClient(listener->port(), example.bytes, example.thenDisconnect);
        SignalFramer replies;
        QObject::connect(client.get(), &QIODevice::readyRead, [&] { replies.append(client->readAll().toStdString()); });

        if (example.reason) {
            ASSERT_TRUE(test::runUntil([&] { return hostProbe.closed(); }));
            test::runFor(50ms);
            hostProbe.expectEndedOnce();
            if (example.reason->ends_with(": ")) {
                EXPECT_TRUE(hostProbe.closes[0].starts_with(*example.reason)) << hostProbe.closes[0];
            } else {
                EXPECT_EQ(hostProbe.closes[0], *example.reason);
            }
        } else {
            ASSERT_TRUE(test::runUntil([&] { return hostProbe.received.size() >= example.delivered.size(); }));
            test::runFor(50ms);
            EXPECT_FALSE(hostProbe.closed());
        }
        EXPECT_EQ(hostProbe.received.size(), example.delivered.size());
        if (hostProbe.received.size() == example.delivered.size()) {
            EXPECT_EQ(hostProbe.received, example.delivered);
        }
        EXPECT_EQ(hostProbe.otherVersions, example.otherVersions);
        if (example.refusedInReply) {
            ASSERT_TRUE(test::runUntil([&] { return client->state() == QAbstractSocket::UnconnectedState; }));
            const auto reply = replies.next();
            ASSERT_TRUE(reply.has_value());
            EXPECT_EQ(Frame::versionOf(*reply), 17);
            EXPECT_EQ(Frame::decode(*reply), Signal(Signal::Refused{Refusal::versionMismatch}));
            EXPECT_EQ(replies.next(), std::nullopt);
        }
        client->abort();
        if (host) host->close("test over");
    }
}

// A TLS 1.3 client of the test's own, with OpenSSL over a blocking socket on a thread of its
// own, so it can do what no well-behaved TLS stack does by itself (key updates in a loop). Once
// encrypted it runs its steps, then reads until the host ends the connection.
class ScriptedTlsPeer {
public:
    using Step = std::function<bool(SSL*)>;
    std::atomic<bool> encrypted{false};
    std::atomic<bool> stepsDone{false};
    std::atomic<bool> ended{false};

    ScriptedTlsPeer(std::uint16_t port, std::vector<Step> steps) {
        descriptor_ = ::socket(AF_INET, SOCK_STREAM, 0);
        thread_ = std::thread([this, port, steps = std::move(steps)] {
            // Writing to a connection the host has cut must not end the test process.
            sigset_t pipe;
            sigemptyset(&pipe);
            sigaddset(&pipe, SIGPIPE);
            pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_port = htons(port);
            address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            SSL_CTX* context = SSL_CTX_new(TLS_client_method());
            SSL_CTX_set_min_proto_version(context, TLS1_3_VERSION);
            SSL* session = SSL_new(context);
            if (::connect(descriptor_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
                SSL_set_fd(session, descriptor_);
                if (SSL_connect(session) == 1) {
                    encrypted = true;
                    bool going = true;
                    for (const auto& step : steps) {
                        if (!(going = step(session))) break;
                    }
                    stepsDone = going;
                    std::array<char, 4096> sink{};
                    while (SSL_read(session, sink.data(), int(sink.size())) > 0) {
                    }
                }
            }
            ended = true;
            SSL_free(session);
            SSL_CTX_free(context);
            OPENSSL_thread_stop();
        });
    }
    ~ScriptedTlsPeer() {
        ::shutdown(descriptor_, SHUT_RDWR);
        thread_.join();
        ::close(descriptor_);
    }

    // One record of application data.
    static Step write(std::string bytes) {
        return [bytes = std::move(bytes)](SSL* session) { return SSL_write(session, bytes.data(), int(bytes.size())) > 0; };
    }
    // A key update that asks the host for one in return, sent at once.
    static Step keyUpdate() {
        return [](SSL* session) {
            return SSL_key_update(session, SSL_KEY_UPDATE_REQUESTED) == 1 && SSL_do_handshake(session) == 1;
        };
    }

private:
    int descriptor_ = -1;
    std::thread thread_;
};

// Every key update costs the reader work and brings nothing: a peer sending more than a few a
// second is cut off, also when it slips a message between them (which TLS alone allows any
// number of), while a few are let be.
TEST_F(SignalConnectionTest, APeerSendingKeyUpdatesInALoopIsCutOff) {
    hostAsTheListenerDoes();
    const std::string ping = framedText(Frame(Signal::ClockPing{1}).encoded());
    struct StormCase {
        const char* name;
        int keyUpdates;
        bool messageBehindEach;
        bool cut;
    };
    const StormCase cases[] = {
        {"a few key updates, then a message", 3, false, false},
        {"key updates in a loop, then a message", 20, false, true},
        {"key updates each behind a message", 200, true, true},
    };
    for (const auto& example : cases) {
        SCOPED_TRACE(example.name);
        hostProbe = Probe{};
        host.reset();
        std::vector<ScriptedTlsPeer::Step> steps;
        for (int i = 0; i < example.keyUpdates; ++i) {
            steps.push_back(ScriptedTlsPeer::keyUpdate());
            if (example.messageBehindEach) steps.push_back(ScriptedTlsPeer::write(ping));
        }
        if (!example.messageBehindEach) steps.push_back(ScriptedTlsPeer::write(ping));
        const std::size_t pings = example.messageBehindEach ? std::size_t(example.keyUpdates) : 1;
        ScriptedTlsPeer peer(listener->port(), steps);
        ASSERT_TRUE(test::runUntil([&] { return hostProbe.closed() || hostProbe.received.size() >= pings; }));
        if (example.cut) {
            ASSERT_TRUE(hostProbe.closed()) << hostProbe.received.size() << " messages handed up";
            EXPECT_TRUE(hostProbe.closes[0].starts_with("failed: more than 8 TLS records without data"))
                << hostProbe.closes[0];
            EXPECT_LT(hostProbe.received.size(), pings);
            ASSERT_TRUE(test::runUntil([&] { return peer.ended.load(); }));
        } else {
            test::runFor(50ms);
            EXPECT_FALSE(hostProbe.closed());
            EXPECT_EQ(hostProbe.received.size(), pings);
        }
        if (host) host->close("test over");
    }
}

// One read takes a bounded number of records from the network, however small they are, and
// the rest is announced again from a later turn of the event loop, so a peer that trickles a
// message in one-byte records never holds the thread for long.
TEST_F(SignalConnectionTest, OneReadTakesABoundedNumberOfRecords) {
    std::unique_ptr<TlsChannel> channel;
    int readable = 0;
    listener->onDescriptor = [&](qintptr descriptor) {
        std::string failure;
        channel = TlsChannel::server(descriptor, certificate.certificate, certificate.key, failure);
        ASSERT_TRUE(channel) << failure;
        channel->onReadable = [&] { ++readable; };
        channel->startServer();
    };
    constexpr std::size_t records = 40 * TlsChannel::recordsPerRead;
    std::vector<ScriptedTlsPeer::Step> steps(records, ScriptedTlsPeer::write("x"));
    ScriptedTlsPeer peer(listener->port(), steps);
    ASSERT_TRUE(test::runUntil([&] { return peer.stepsDone || peer.ended; }));
    ASSERT_TRUE(peer.stepsDone);
    // Each one-byte record is 23 bytes on the wire.
    ASSERT_TRUE(test::runUntil([&] { return channel && channel->socket().bytesAvailable() >= qint64(records * 23); }));

    const int announced = readable;
    std::string read = channel->read(std::size_t(1) << 20);
    EXPECT_GT(read.size(), 0u);
    EXPECT_LE(read.size(), TlsChannel::recordsPerRead);
    while (read.size() < records) {
        const int before = readable;
        ASSERT_TRUE(test::runUntil([&] { return readable > before; })) << read.size() << " bytes read";
        read += channel->read(std::size_t(1) << 20);
    }
    EXPECT_GT(readable, announced);
    EXPECT_EQ(read, std::string(records, 'x'));
}

// A host that is not a SignalConnection, on the listener's accepted socket: once encrypted it
// writes the bytes in one go, then leaves when asked to.
struct RawHost {
    std::unique_ptr<QSslSocket> socket;
    bool encrypted = false;
};
void serveRaw(test::TestListener& listener, RawHost& host, const std::string& bytes, bool thenDisconnect) {
    listener.onAccepted = [&host, bytes, thenDisconnect](std::unique_ptr<QSslSocket> socket) {
        host.socket = std::move(socket);
        auto* raw = host.socket.get();
        QObject::connect(raw, &QSslSocket::encrypted, raw, [&host, raw, bytes, thenDisconnect] {
            host.encrypted = true;
            raw->write(bytes.data(), qint64(bytes.size()));
            if (thenDisconnect) raw->disconnectFromHost();
        });
        raw->startServerEncryption();
    };
}

// Counts link-test messages as they are handed up, checks their order, and notes the most that
// had arrived and waited to be handed up at any moment.
struct OrderedCount {
    std::size_t count = 0;
    bool inOrder = true;
    std::size_t mostUnhandled = 0;
    void attach(SignalConnection& connection) {
        connection.onSignal = [this, &connection](const Signal& signal) {
            mostUnhandled = std::max(mostUnhandled, connection.unhandled());
            const auto* test = signal.as<Signal::LinkTest>();
            if (!test || test->index != std::int64_t(count)) inOrder = false;
            ++count;
        };
    }
};

// A host that writes faster than the viewer hands messages up: no more than the read bound
// is ever taken in ahead of the messages handed up, and nothing is lost, also when the host
// leaves with most of it still unread (what it sent is read after its end).
TEST_F(SignalConnectionTest, AFloodIsTakenInNoFasterThanItIsHandedUp) {
    struct FloodCase {
        const char* name;
        std::size_t total;
        std::size_t filler;
        bool thenDisconnect;
    };
    const FloodCase cases[] = {
        {"many megabytes of small messages, then the host leaves", 3 * SignalConnection::readBufferLimit, 1000, true},
        {"megabytes of large messages, then the host leaves", std::size_t(4) << 20, 100'000, true},
        {"messages near the largest size, then the host leaves", std::size_t(6) << 20, 900'000, true},
        {"a flood several times the read bound while the host stays", 3 * SignalConnection::readBufferLimit, 100, false},
    };
    for (const auto& example : cases) {
        SCOPED_TRACE(example.name);
        const LinkTests flood = linkTests(example.total, example.filler);
        RawHost rawHost;
        serveRaw(*listener, rawHost, flood.bytes, example.thenDisconnect);
        Probe viewerProbe;
        auto viewer = makeViewer(viewerProbe);
        OrderedCount counted;
        counted.attach(*viewer);
        viewer->start();
        // Three times the read bound in small messages is enough to show the bound holds (a
        // viewer that took in everything would hold all of it unhandled at once), and under the
        // sanitizers it still takes a minute or more: the wait is the suite's own limit, and
        // ends as soon as the last is counted.
        ASSERT_TRUE(test::runUntil([&] { return counted.count >= flood.sent.size() || viewerProbe.closed(); }));
        if (example.thenDisconnect) {
            ASSERT_TRUE(test::runUntil([&] { return viewerProbe.closed(); }));
            EXPECT_TRUE(viewerProbe.closes[0].starts_with("receive failed: ")) << viewerProbe.closes[0];
        } else {
            test::runFor(50ms);
            EXPECT_FALSE(viewerProbe.closed());
        }
        EXPECT_EQ(counted.count, flood.sent.size());
        EXPECT_TRUE(counted.inOrder);
        EXPECT_LE(counted.mostUnhandled, SignalConnection::readBufferLimit);
        if (viewer) viewer->close("test over");
    }
}

std::size_t kernelLimit(const char* file) {
    std::ifstream in(file);
    std::size_t least = 0, initial = 0, most = 0;
    in >> least >> initial >> most;
    return most;
}

// A viewer whose host reads nothing stops handing up what the host sends, and stops taking it
// in: while the host floods, what left the host and did not stay in the kernel's buffers is
// within the read bounds. Once the host reads again, every message arrives, in order.
TEST_F(SignalConnectionTest, AHostFloodingAViewerItDoesNotReadIsHeldBackByTCP) {
    const LinkTests flood = linkTests(std::size_t(64) << 20, 10'000);
    RawHost rawHost;
    serveRaw(*listener, rawHost, "", false);
    Probe viewerProbe;
    auto viewer = makeViewer(viewerProbe);
    OrderedCount counted;
    counted.attach(*viewer);
    viewer->start();
    ASSERT_TRUE(test::runUntil([&] { return viewerProbe.ready == 1 && rawHost.encrypted; }));
    QSslSocket& host = *rawHost.socket;
    // The host reads nothing, and its kernel holds little of what it sends.
    host.setReadBufferSize(16 * 1024);
    const int sendBuffer = 64 * 1024;
    setsockopt(int(host.socketDescriptor()), SOL_SOCKET, SO_SNDBUF, &sendBuffer, sizeof sendBuffer);
    // More than the viewer may have waiting before it serves its peer no more.
    for (int i = 0; i < 96; ++i) viewer->send(Signal::LinkTest{0, 1, std::string(512 * 1024, 'v')});
    ASSERT_GT(viewer->backlog(), SignalConnection::sendBacklog);

    host.write(flood.bytes.data(), qint64(flood.bytes.size()));
    const auto stillAtHost = [&] { return std::size_t(host.bytesToWrite() + host.encryptedBytesToWrite()); };
    // What may be on the way: the viewer's read bound and its socket's, and the kernel's
    // buffers at both ends at their largest.
    const std::size_t onTheWay = SignalConnection::readBufferLimit + 256 * 1024 +
                                 kernelLimit("/proc/sys/net/ipv4/tcp_rmem") + std::size_t(sendBuffer) * 2 + (1u << 20);
    ASSERT_LT(onTheWay + (std::size_t(16) << 20), flood.bytes.size()) << "the flood must be able to show a breach";
    std::size_t mostTakenIn = 0;
    QTimer sampler;
    QObject::connect(&sampler, &QTimer::timeout, [&] { mostTakenIn = std::max(mostTakenIn, flood.bytes.size() - stillAtHost()); });
    sampler.start(20);
    test::runFor(1s);
    sampler.stop();
    EXPECT_LE(mostTakenIn, onTheWay);
    EXPECT_EQ(counted.count, 0u);
    EXPECT_LE(viewer->unhandled(), SignalConnection::readBufferLimit);
    EXPECT_FALSE(viewerProbe.closed());

    // The host reads again: the viewer's backlog drains, and the flood arrives whole.
    QObject::connect(&host, &QIODevice::readyRead, [&] { host.readAll(); });
    host.setReadBufferSize(0);
    host.readAll();
    ASSERT_TRUE(test::runUntil([&] { return counted.count >= flood.sent.size() || viewerProbe.closed(); }));
    EXPECT_EQ(counted.count, flood.sent.size());
    EXPECT_TRUE(counted.inOrder);
    EXPECT_FALSE(viewerProbe.closed());
    viewer->close("test over");
}

// A viewer that asks and never reads the answers: what waits to be sent to it stays bounded,
// its requests wait unread meanwhile, and once it reads every one is answered in order.
TEST_F(SignalConnectionTest, APeerThatReadsNothingIsServedNoMoreUntilItDrains) {
    const std::string answer(256 * 1024, 'a');
    std::size_t largestBacklog = 0;
    onHost = [&](SignalConnection&) {
        host->onSignal = [&](const Signal& signal) {
            hostProbe.received.push_back(signal);
            host->send(Signal::LinkTest{0, 1, answer});
            largestBacklog = std::max(largestBacklog, host->backlog());
        };
    };
    const Pings requests(400);
    const auto client = rawClient(listener->port(), requests.bytes, false);
    // Qt stops reading from the network once this much waits unread.
    client->setReadBufferSize(16 * 1024);
    ASSERT_TRUE(test::runUntil([&] { return host && host->backlog() > SignalConnection::sendBacklog; }));
    test::runFor(500ms);
    const auto served = hostProbe.received.size();
    EXPECT_LT(served, requests.sent.size());
    test::runFor(500ms);
    EXPECT_EQ(hostProbe.received.size(), served) << "nothing more is served while nothing is read";
    EXPECT_LE(largestBacklog, SignalConnection::sendBacklog + answer.size() + 1024);
    EXPECT_FALSE(hostProbe.closed());

    std::size_t answers = 0;
    SignalFramer read;
    const auto readAll = [&] {
        read.append(client->readAll().toStdString());
        while (read.next()) ++answers;
    };
    QObject::connect(client.get(), &QIODevice::readyRead, readAll);
    client->setReadBufferSize(0);
    readAll();
    // 100 MB through TLS at both ends of one process: under the sanitizers on a busy machine
    // that took over 30 s. The wait ends as soon as the last answer is read.
    ASSERT_TRUE(test::runUntil([&] { return answers == requests.sent.size(); }, 120s));
    EXPECT_EQ(hostProbe.received, requests.sent);
    EXPECT_FALSE(hostProbe.closed());
}

// Sending on and on to a peer that reads nothing ends the connection with a reason.
TEST_F(SignalConnectionTest, APeerThatReadsNothingWhileMuchIsSentIsClosed) {
    const std::string filler(512 * 1024, 'f');
    onHost = [&](SignalConnection& connection) {
        connection.onReady = [&] {
            ++hostProbe.ready;
            for (std::size_t sent = 0; sent <= SignalConnection::sendBacklogLimit + 16 * filler.size(); sent += filler.size()) {
                host->send(Signal::LinkTest{0, 1, filler});
            }
        };
    };
    const auto client = rawClient(listener->port(), "", false);
    client->setReadBufferSize(16 * 1024);
    ASSERT_TRUE(test::runUntil([&] { return hostProbe.closed(); }));
    EXPECT_EQ(hostProbe.closes, std::vector<std::string>{"the other Mac reads nothing: over 64 MB wait to be sent"});
    hostProbe.expectEndedOnce();
}

// A burst of messages is handed up a share per turn of the event loop: a timer that fires on
// every turn sees at most one share between two of its ticks, and the order holds throughout.
TEST_F(SignalConnectionTest, ABurstIsHandedUpAShareAtATimeAndInOrder) {
    const Pings burst(2000);
    int ticks = 0;
    QTimer ticker;
    ticker.setInterval(0);
    QObject::connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
    std::map<int, int> deliveredPerTick;
    onHost = [&](SignalConnection& connection) {
        connection.onSignal = [&](const Signal& signal) {
            hostProbe.received.push_back(signal);
            ++deliveredPerTick[ticks];
        };
    };
    ticker.start();
    const auto client = rawClient(listener->port(), burst.bytes, false);
    ASSERT_TRUE(test::runUntil([&] { return hostProbe.received.size() >= burst.sent.size(); }));
    EXPECT_EQ(hostProbe.received, burst.sent);
    int most = 0;
    for (const auto& [tick, delivered] : deliveredPerTick) most = std::max(most, delivered);
    EXPECT_LE(most, SignalConnection::messagesPerTurn);
    EXPECT_FALSE(hostProbe.closed());
}

// A close while a burst is still being handed up ends it: nothing more arrives, and the end
// is reported once. Closed by the handler of a message of a later share, or from a timer
// between shares.
TEST_F(SignalConnectionTest, ACloseDuringABurstDeliversNothingMore) {
    const Pings burst(2000);
    const int closingMessage = 2 * SignalConnection::messagesPerTurn + 10;
    for (const bool fromTimer : {false, true}) {
        SCOPED_TRACE(fromTimer ? "closed from a timer" : "closed by a handler");
        hostProbe = Probe{};
        host.reset();
        std::size_t atClose = 0;
        onHost = [&](SignalConnection& connection) {
            connection.onSignal = [&](const Signal& signal) {
                hostProbe.received.push_back(signal);
                if (int(hostProbe.received.size()) != closingMessage) return;
                const auto closeNow = [&] {
                    atClose = hostProbe.received.size();
                    host->close("enough");
                };
                if (fromTimer) {
                    QTimer::singleShot(0, closeNow);
                } else {
                    closeNow();
                }
            };
        };
        const auto client = rawClient(listener->port(), burst.bytes, false);
        ASSERT_TRUE(test::runUntil([&] { return hostProbe.closed(); }));
        test::runFor(50ms);
        EXPECT_EQ(hostProbe.received.size(), atClose);
        EXPECT_LT(atClose, burst.sent.size());
        if (!fromTimer) {
            EXPECT_EQ(atClose, std::size_t(closingMessage));
        }
        EXPECT_EQ(hostProbe.closes, std::vector<std::string>{"enough"});
        hostProbe.expectEndedOnce();
        client->abort();
    }
}

// Link-test sized messages encoded on workers leave in order, and what is sent after them,
// a send that closes included, waits behind them.
TEST_F(SignalConnectionTest, MessagesEncodedApartLeaveInOrderAheadOfWhatFollows) {
    Probe viewerProbe;
    auto viewer = makeViewer(viewerProbe);
    viewer->start();
    ASSERT_TRUE(test::runUntil([&] { return viewerProbe.ready == 1 && hostProbe.ready == 1; }));
    const std::string filler(900'000, 't');
    std::vector<Signal> tests;
    for (std::int64_t index = 0; index < 3; ++index) tests.emplace_back(Signal::LinkTest{index, 3, filler});
    viewer->send(Signal::ClockPing{1});
    viewer->sendEncodedApart(tests);
    viewer->send(Signal::ClockPing{2});
    viewer->send(Signal::ClockPing{3}, "done");
    ASSERT_TRUE(test::runUntil([&] { return hostProbe.closed(); }));
    std::vector<Signal> expected{Signal::ClockPing{1}};
    expected.insert(expected.end(), tests.begin(), tests.end());
    expected.push_back(Signal::ClockPing{2});
    expected.push_back(Signal::ClockPing{3});
    EXPECT_EQ(hostProbe.received, expected);
    EXPECT_EQ(viewerProbe.closes, std::vector<std::string>{"done"});
}

// A connection closed or dropped while its messages are being encoded sends none of them and
// calls nothing.
TEST_F(SignalConnectionTest, MessagesEncodedApartAreDroppedWithTheirConnection) {
    for (const bool dropped : {false, true}) {
        SCOPED_TRACE(dropped ? "dropped" : "closed");
        hostProbe = Probe{};
        host.reset();
        Probe viewerProbe;
        auto viewer = makeViewer(viewerProbe);
        viewer->start();
        ASSERT_TRUE(test::runUntil([&] { return viewerProbe.ready == 1 && hostProbe.ready == 1; }));
        viewer->sendEncodedApart({Signal::LinkTest{0, 1, std::string(900'000, 't')}});
        if (dropped) {
            viewer.reset();
        } else {
            viewer->close("gone");
        }
        ASSERT_TRUE(test::runUntil([&] { return hostProbe.closed(); }));
        test::runFor(300ms);
        EXPECT_TRUE(hostProbe.received.empty());
        EXPECT_EQ(viewerProbe.closes.size(), dropped ? 0u : 1u);
    }
}

}  // namespace
}  // namespace duvo
