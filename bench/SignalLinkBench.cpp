// 10,000 mouse-move `input` frames from a viewer to a host over one TLS 1.3 signalling
// connection on 127.0.0.1: messages per second and the median one-way time per message.
// The host side runs in a thread of its own, as the other Mac would.
//
// "burst" sends all 10,000 back to back (one-way times include the queue that builds up);
// "paced" sends each one after the previous has arrived (the bare one-way time).

#include "DuvoKit/Protocol/Signal.h"
#include "DuvoPlatform/Link/SignalConnection.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslSocket>
#include <QTcpServer>
#include <QThread>

#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <vector>

namespace {

using namespace duvo;
using Clock = std::chrono::steady_clock;

// Also the size of the time tables, so each index carried by a message must stay below it.
constexpr int messageCount = 10'000;

// Makes a self-signed P-256 certificate in memory, then hands it to Qt as PEM text, so nothing is
// read from or left on disk.
QSslConfiguration serverConfiguration() {
    EVP_PKEY* key = EVP_EC_gen("P-256");
    X509* certificate = X509_new();
    // The version field counts from zero, so 2 means X.509 version 3.
    X509_set_version(certificate, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(certificate), 1);
    // Validity starts a minute ago and ends in an hour, both counted from now in seconds.
    X509_gmtime_adj(X509_getm_notBefore(certificate), -60);
    X509_gmtime_adj(X509_getm_notAfter(certificate), 3600);
    X509_set_pubkey(certificate, key);
    X509_NAME_add_entry_by_txt(X509_get_subject_name(certificate), "CN", MBSTRING_UTF8,
                               reinterpret_cast<const unsigned char*>("Duvo Bench"), -1, -1, 0);
    // Issuer equal to subject makes it self-signed. The name must be complete before it is copied,
    // and signing comes last because the signature covers all these fields.
    X509_set_issuer_name(certificate, X509_get_subject_name(certificate));
    X509_sign(certificate, key, EVP_sha256());
    // The data pointer leads into the BIO's own memory, so the bytes are copied before the BIO is
    // freed.
    const auto toPem = [](auto write) {
        BIO* bio = BIO_new(BIO_s_mem());
        write(bio);
        char* data = nullptr;
        const long size = BIO_get_mem_data(bio, &data);
        QByteArray bytes(data, size);
        BIO_free(bio);
        return bytes;
    };
    const QByteArray certificatePem = toPem([&](BIO* bio) { PEM_write_bio_X509(bio, certificate); });
    // No cipher and no passphrase, so Qt can read the key without asking for one.
    const QByteArray keyPem =
        toPem([&](BIO* bio) { PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr); });
    X509_free(certificate);
    EVP_PKEY_free(key);

    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.setProtocol(QSsl::TlsV1_3OrLater);
    configuration.setLocalCertificate(QSslCertificate(certificatePem, QSsl::Pem));
    configuration.setPrivateKey(QSslKey(keyPem, QSsl::Ec, QSsl::Pem));
    // As the server side, the host then asks the viewer for no certificate.
    configuration.setPeerVerifyMode(QSslSocket::VerifyNone);
    return configuration;
}

// Overriding `incomingConnection` gives each connection a TLS socket instead of the plain one
// `QTcpServer` would queue. `onAccepted` must be set before listening starts, as an empty function
// throws when called.
class Listener : public QTcpServer {
public:
    QSslConfiguration configuration;
    std::function<void(std::unique_ptr<QSslSocket>)> onAccepted;

protected:
    void incomingConnection(qintptr descriptor) override {
        auto socket = std::make_unique<QSslSocket>();
        socket->setSocketDescriptor(descriptor);
        socket->setSslConfiguration(configuration);
        onAccepted(std::move(socket));
    }
};

// The host end in its own thread: stamps each arriving message with its arrival time.
struct HostEnd {
    // Full size from the start, so the host thread only fills slots and never moves the table.
    std::vector<Clock::time_point> arrivals = std::vector<Clock::time_point>(messageCount);
    std::atomic<int> received{0};
    // Stays 0 until the listener has its port; `start` waits for that change.
    std::atomic<quint16> port{0};
    QThread* thread = nullptr;

    void start(QSslConfiguration configuration) {
        // The listener and the connection are made inside the thread, so their socket events are
        // handled by its loop. The configuration is captured as a copy for the same thread.
        thread = QThread::create([this, configuration] {
            QEventLoop loop;
            Listener listener;
            listener.configuration = configuration;
            std::shared_ptr<SignalConnection> connection;
            listener.onAccepted = [&](std::unique_ptr<QSslSocket> socket) {
                connection = SignalConnection::make(std::move(socket));
                connection->onSignal = [this](const Signal& signal) {
                    // Taken before anything else, so looking into the message does not add to its
                    // time.
                    const auto now = Clock::now();
                    const auto* input = signal.as<Signal::Input>();
                    if (!input) return;
                    const auto index = input->events.front().as<InputEvent::Mouse>()->clicks;
                    arrivals[static_cast<std::size_t>(index)] = now;
                    // Counted only after the slot is written. The release here pairs with the
                    // acquire in `runLink`: whoever sees the count also sees the arrival times
                    // behind it.
                    received.fetch_add(1, std::memory_order_release);
                };
                // The viewer's close ends this loop and with it the thread, which `runLink` waits
                // for.
                connection->onClose = [&loop](const std::string&) { loop.quit(); };
                connection->start();
            };
            listener.listen(QHostAddress::LocalHost, 0);
            port = listener.serverPort();
            loop.exec();
        });
        thread->start();
        while (port == 0) QThread::msleep(1);
    }
};

// The position varies with the index: message 1234 moves to x 634 (100 + 534) and y 314 (80 +
// 234).
Signal mouseMove(int index) {
    // The index rides in `clicks`, which a move leaves at 0 on the wire otherwise.
    return Signal::Input{*Uuid::parse("6F1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D"),
                         {InputEvent::Mouse{InputEvent::Mouse::Kind::move, 0, 100.0 + index % 700, 80.0 + index % 500,
                                            index}}};
}

// Has no time limit. It turns the loop while waiting because the viewer's socket lives on this
// thread and would otherwise stand still.
void waitFor(const std::function<bool()>& condition) {
    while (!condition()) QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
}

void runLink(benchmark::State& state, bool paced) {
    // Made on first use and shared by both benchmarks, so making the key is not repeated.
    static const QSslConfiguration configuration = serverConfiguration();
    for (auto _ : state) {
        HostEnd host;
        host.start(configuration);
        auto viewer = SignalConnection::make(SignalConnection::Endpoint{"127.0.0.1", host.port});
        bool ready = false;
        viewer->onReady = [&] { ready = true; };
        viewer->start();
        waitFor([&] { return ready; });

        std::vector<Clock::time_point> sent(messageCount);
        const auto begin = Clock::now();
        for (int i = 0; i < messageCount; ++i) {
            const Signal signal = mouseMove(i);
            // Stamped after the signal is built but before `send`, so the work inside `send` is
            // part of the one-way time.
            sent[i] = Clock::now();
            viewer->send(signal);
            if (paced) {
                // Message 0 makes the count 1, hence i + 1. The count cannot run past it, as
                // nothing later has been sent yet.
                waitFor([&] { return host.received.load(std::memory_order_acquire) == i + 1; });
            } else {
                // Let the socket drain as a real event loop would between input events.
                QCoreApplication::processEvents(QEventLoop::AllEvents, 0);
            }
        }
        // In the burst this waits for the queue to empty, which belongs to the measured time; when
        // paced it already holds.
        waitFor([&] { return host.received.load(std::memory_order_acquire) == messageCount; });
        const double seconds = std::chrono::duration<double>(Clock::now() - begin).count();

        std::vector<double> oneWay(messageCount);
        for (int i = 0; i < messageCount; ++i) {
            // Both ends read the same steady clock in one process, so the two times can be
            // subtracted directly.
            oneWay[i] = std::chrono::duration<double, std::micro>(host.arrivals[i] - sent[i]).count();
        }
        // Puts the value of sorted position 5,000 in its place without sorting the rest. The count
        // is even, so this is the upper of the two middle values.
        std::nth_element(oneWay.begin(), oneWay.begin() + messageCount / 2, oneWay.end());
        const double median = oneWay[messageCount / 2];

        viewer->close("done");
        // The close goes out through this thread's event loop, so keep it turning meanwhile.
        waitFor([&] { return host.thread->isFinished(); });
        host.thread->wait();
        delete host.thread;

        state.counters["messages_per_s"] = messageCount / seconds;
        state.counters["median_one_way_us"] = median;
        std::printf("%s: %d messages in %.3f s = %.0f messages/s, median one-way %.1f us\n",
                    paced ? "paced" : "burst", messageCount, seconds, messageCount / seconds, median);
    }
}

void BM_MouseMovesBurst(benchmark::State& state) { runLink(state, false); }
void BM_MouseMovesPaced(benchmark::State& state) { runLink(state, true); }

BENCHMARK(BM_MouseMovesBurst)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_MouseMovesPaced)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    // Qt's event loops and sockets need the application object, so it is made before any benchmark
    // runs.
    QCoreApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
