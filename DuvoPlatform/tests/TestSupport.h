#pragma once

// Shared helpers of the platform tests: the Qt application, waiting on the event loop, a
// temporary folder, a self-signed certificate made in-process, and a TLS listener on loopback.

#include <QByteArray>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslSocket>
#include <QTcpServer>
#include <QTemporaryDir>

#include "Waiting.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace duvo::test {

// The home folder of the test process: a fresh temporary folder, set as HOME before any test.
const std::filesystem::path& home();

// The one application object of the test process, made on first use.
QCoreApplication& application();

// Runs the tests of a module that drives real servers only inside scripts/test-env; elsewhere
// it prints how to run them (`what` says what they drive) and returns 1. Listing works anywhere.
int runInsideTestEnvironment(int argc, char** argv, const char* what);

// Runs the current test again in a test environment (`testEnv`, the scripts/test-env script)
// with the X server `server` ("xvfb" or "xorg-dummy"), for a test that needs the other one; a
// failure there fails the test here.
void runCurrentTestAgainIn(const std::string& testEnv, const std::string& server);

using fixtures::eventLimit;

// Runs the event loop until the condition holds or the time is up; returns the condition.
bool runUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit = eventLimit);
// Runs the event loop for a while.
void runFor(std::chrono::milliseconds time);
// What `take` gives (a window's picture) once two takes a moment apart agree, so nothing is
// caught half laid out or half faded; whatever keeps moving (a spinner) is taken after a few
// seconds as it is.
template <typename Take>
auto settled(Take take) {
    auto before = take();
    for (int round = 0; round < 30; ++round) {
        runFor(std::chrono::milliseconds(150));
        auto now = take();
        if (now == before) return now;
        before = std::move(now);
    }
    return before;
}

// A self-signed certificate with its private key, written as PEM files into a folder.
struct TestCertificate {
    std::filesystem::path certificateFile;
    std::filesystem::path keyFile;
    QSslCertificate certificate;
    QSslKey key;

    static TestCertificate make(const std::filesystem::path& folder, const std::string& commonName = "Duvo Test");
    QSslConfiguration serverConfiguration() const;
};

// Accepts TCP connections on 127.0.0.1 and hands each one over as a QSslSocket with the
// server's TLS configuration set but the handshake not begun.
class TestListener : public QTcpServer {
public:
    explicit TestListener(QSslConfiguration configuration);
    std::function<void(std::unique_ptr<QSslSocket>)> onAccepted;
    // When set, an accepted connection's descriptor goes here instead, untouched, for a
    // handshake made as the real listener makes it.
    std::function<void(qintptr)> onDescriptor;
    quint16 port() const { return serverPort(); }

protected:
    void incomingConnection(qintptr descriptor) override;

private:
    QSslConfiguration configuration_;
};

// Starts a client that speaks TLS 1.2 at most towards 127.0.0.1:port, as an older peer would.
void connectWithOlderTls(QSslSocket& client, quint16 port);

// The full path of a helper program built beside the tests.
std::string helperPath(const std::string& name);

// The lines of a text file; none when it cannot be read.
std::vector<std::string> fileLines(const std::filesystem::path& file);

// The lines of the event log written so far by this process (after waiting for the queue).
std::vector<std::string> eventLogLines();

}  // namespace duvo::test
