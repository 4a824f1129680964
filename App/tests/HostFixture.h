#pragma once

// What the host controller tests share: a clock they advance themselves, a secret store whose
// reads and writes can be made to fail, a ScreenSaver service on the session bus that records
// what it is asked, and a viewer made of the real connection and handshake.

#include "App/Host/HostClock.h"
#include "App/Host/HostController.h"
#include "DuvoKit/Pairing/ViewerHandshake.h"
#include "DuvoKit/Protocol/Frame.h"
#include "DuvoPlatform/Link/SignalConnection.h"
#include "DuvoPlatform/Secrets/FileStore.h"
#include "DuvoPlatform/Support/EventLog.h"
#include "TestSupport.h"

#include <QDBusConnection>
#include <QObject>
#include <QSettings>
#include <QSslSocket>

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace duvo::test {

// Timers that fire only when the test moves the clock past them.
class ManualClock {
public:
    HostClock clock() {
        return HostClock{
            .now = [this] { return now_; },
            .after = [this](std::chrono::milliseconds delay,
                            std::function<void()> work) { due_.push_back({now_ + delay.count() / 1000.0, std::move(work)}); },
        };
    }
    void advance(double seconds) {
        const double until = now_ + seconds;
        for (;;) {
            auto next = std::min_element(due_.begin(), due_.end(),
                                         [](const auto& a, const auto& b) { return a.first < b.first; });
            // Steps summed in floating point land a hair either side of a due time.
            if (next == due_.end() || next->first > until + 1e-9) break;
            now_ = std::max(now_, next->first);
            auto work = std::move(next->second);
            due_.erase(next);
            work();
        }
        now_ = until;
    }
    // The thread that runs the timers was busy that long: time goes on, and what fell due meanwhile
    // runs late, at the next advance.
    void stall(double seconds) { now_ += seconds; }
    double now() const { return now_; }
    // Work waiting for its time.
    std::size_t pending() const { return due_.size(); }

private:
    double now_ = 1000;
    std::vector<std::pair<double, std::function<void()>>> due_;
};

// The file store, with failures switched on by the test.
class FlakyStore : public SecretStore {
public:
    explicit FlakyStore(std::filesystem::path folder) : files_(std::move(folder)) {}
    std::optional<Bytes> read(std::string_view account) const override {
        if (failReads) throw std::runtime_error("the store is locked");
        return files_.read(account);
    }
    void write(const Bytes& value, std::string_view account) const override {
        if (failWrites) throw std::runtime_error("the store is full");
        ++writes;
        files_.write(value, account);
    }
    void remove(std::string_view account) const override { files_.remove(account); }
    std::string stored(std::string_view account = "trusted-viewers") const {
        const auto bytes = files_.read(account);
        return bytes ? std::string(bytes->begin(), bytes->end()) : std::string();
    }

    bool failReads = false;
    bool failWrites = false;
    mutable int writes = 0;

private:
    FileStore files_;
};

// org.freedesktop.ScreenSaver on the test environment's session bus, keeping its calls. It
// takes the name over from the environment's own screen saver for the test process's life.
class FakeScreenSaver : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.ScreenSaver")
public:
    static FakeScreenSaver& shared();

    std::vector<std::pair<QString, QString>> inhibits;
    std::vector<uint> uninhibits;
    uint nextCookie = 41;
    // What GetActive answers: the screen is locked.
    bool active = false;

public slots:
    uint Inhibit(const QString& application, const QString& reason);
    void UnInhibit(uint cookie);
    bool GetActive() const { return active; }
};

// The messages of one category among the lines a test kept from the event log.
std::vector<std::string> messagesOf(const std::vector<std::pair<std::string, std::string>>& lines, std::mutex& lock,
                                    std::string_view category);
std::size_t countStarting(const std::vector<std::string>& messages, std::string_view start);
bool holds(const std::vector<std::string>& messages, std::string_view line);

// The paired viewers as the store holds them now.
std::vector<TrustedViewer> storedList(const FlakyStore& store);

// A viewer of this process: the real TLS connection and the real viewer handshake.
struct TestViewer {
    std::shared_ptr<SignalConnection> connection;
    std::optional<ViewerHandshake> handshake;
    std::string name = "Atelier";
    Uuid deviceID = Uuid::random();
    std::optional<std::string> model = "Viewer1,1";
    std::vector<TrustedHost> trusted;
    // Sent in place of the handshake's answer to the challenge, when set.
    std::optional<Signal> answer;
    // Says nothing after the challenge.
    bool silent = false;

    bool ready = false;
    std::optional<std::string> code;
    std::optional<Refusal> refused;
    std::optional<Permissions> granted;
    bool paired = false;
    bool authenticated = false;
    std::vector<Signal> received;
    std::vector<std::string> closes;

    void confirm() {
        for (const auto& event : handshake->confirm()) act(event);
    }
    bool closed() const { return !closes.empty(); }
    void act(const ViewerHandshake::Event& event);
};

std::unique_ptr<TestViewer> connectViewer(std::uint16_t port, std::unique_ptr<TestViewer> viewer = nullptr,
                                          const std::string& address = "127.0.0.1");

// A TLS client that writes what the test gives it, byte for byte.
struct RawClient {
    std::unique_ptr<QSslSocket> socket;
    bool encrypted = false;
    bool disconnected = false;
    QByteArray received;
    void sendFrame(const std::string& body);
};
std::unique_ptr<RawClient> connectRaw(std::uint16_t port, const QString& from = {});

const TLSIdentity& hostIdentity();
// A new identity, made once per call.
TLSIdentity freshIdentity();

// A controller over a fresh store with its own clock and the log kept.
class HostTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    std::shared_ptr<HostController> makeController(HostController::Options options);
    HostController::Options testOptions();
    std::unique_ptr<TestViewer> pairViewer(std::unique_ptr<TestViewer> viewer = nullptr);
    // Time passes while the viewer pings as a live one does: a silent viewer is let go.
    void advancePinging(TestViewer& viewer, double seconds);
    std::vector<std::string> hostLines() const;
    bool logged(const std::string& line) const;
    std::size_t countStarting(const std::string& start) const;

    QTemporaryDir folder;
    std::shared_ptr<FlakyStore> store;
    ManualClock clock;
    std::shared_ptr<HostController> host;
    std::optional<std::string> model;
    std::vector<std::string> updateChecks;

    mutable std::mutex linesLock;
    std::vector<std::pair<std::string, std::string>> lines;
};

}  // namespace duvo::test
