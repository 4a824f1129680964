#pragma once

// What the viewer controller tests share: the controller over a store that can be made to
// fail, on a clock the test moves, with the clipboard written into a list; a host of this
// process made of the real listener, connection and host handshake, whose answers a test may
// replace; and a window session that records what it was told.

#include "App/Viewer/ViewerController.h"
#include "DuvoKit/Pairing/HostHandshake.h"
#include "DuvoPlatform/Link/SignalServer.h"
#include "HostFixture.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace duvo::test {

// A host of this process: the real listener and host handshake on loopback.
class TestHost {
public:
    explicit TestHost(const TLSIdentity& identity, std::string name = "Studio");
    ~TestHost();

    std::uint16_t port() const { return server_->port(); }
    SignalConnection::Endpoint endpoint() const { return {"127.0.0.1", port()}; }
    // The latest accepted connection.
    const std::shared_ptr<SignalConnection>& peer() const { return peer_; }
    void send(const Signal& signal) { peer_->send(signal); }
    const std::string& fingerprint() const { return identity_.fingerprint; }

    // The person here accepts or declines the shown code.
    void confirm(Permissions permissions = {.control = true, .clipboard = true});
    void decline();

    std::string name;
    std::vector<TrustedViewer> viewers;
    // Whether a pairing may start; none lets it.
    std::optional<Refusal> pairingRefusal;
    // Answers the viewer's messages before authentication in place of the handshake when set.
    std::function<void(SignalConnection&, const Signal&)> script;

    int accepted = 0;
    std::optional<std::string> code;
    bool authenticated = false;
    // Messages after authentication, of every connection.
    std::vector<Signal> received;
    std::vector<std::string> closes;

private:
    void run(const HostHandshake::Events& events);

    std::shared_ptr<SignalServer> server_;
    std::shared_ptr<SignalConnection> peer_;
    std::optional<HostHandshake> handshake_;
    TLSIdentity identity_;
};

// A window session that keeps what the link told it.
class FakeSession : public LinkSession {
public:
    explicit FakeSession(bool window = true) : window_(window) { id = Uuid::random(); }

    void answer(const std::string& offer) override { calls.push_back("answer " + offer); }
    void add(const Signal::Candidate& candidate) override { calls.push_back("candidate " + candidate.sdp); }
    void notice(const std::string& text) override { calls.push_back("notice " + text); }
    void received(const std::string& app, const std::vector<MenuEntry>&) override { calls.push_back("menus " + app); }
    void setHostPart(double encode, double send) override {
        calls.push_back("hostPart " + std::to_string(static_cast<int>(encode)) + " " +
                        std::to_string(static_cast<int>(send)));
    }
    bool hasWindow() const override { return window_; }
    void accepted(double width, double height, std::int64_t number, double, double) override {
        calls.push_back("accepted " + std::to_string(static_cast<int>(width)) + "x" +
                        std::to_string(static_cast<int>(height)) + " #" + std::to_string(number));
    }
    void live() override { calls.push_back("live"); }
    void lost() override { calls.push_back("lost"); }
    void offline() override { calls.push_back("offline"); }
    void closedOnHost(bool stopped, bool revoked) override {
        calls.push_back(std::string("closedOnHost") + (stopped ? " stopped" : "") + (revoked ? " revoked" : ""));
    }
    void revoked() override {
        calls.push_back("revoked");
        restorable = false;
    }
    void stop(const std::string& reason) override {
        calls.push_back("stop " + reason);
        window_ = false;
    }
    void endMedia(const std::string& reason) override { calls.push_back("endMedia " + reason); }
    void retitle(const std::string& title) override {
        calls.push_back("retitle " + title);
        window.title = title;
    }

    std::vector<std::string> calls;

private:
    bool window_;
};

class ViewerTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    ViewerController::Options testOptions();
    std::shared_ptr<ViewerController> makeViewer(ViewerController::Options options);
    std::shared_ptr<ViewerController> makeViewer() { return makeViewer(testOptions()); }
    TestHost& startHost(const TLSIdentity& identity = hostIdentity(), std::string name = "Studio");
    Discovery::Nearby nearbyHost(const TestHost& at, const std::string& name = "Studio") const;

    // Pairs the viewer with the host through discovery, both sides confirming; the Mac "Studio".
    void pairWith(TestHost& at);
    // Stores a pairing with the host as a record the host knows too.
    void knownTo(TestHost& at);
    // Waits for the link of that id to be authenticated.
    std::shared_ptr<HostLink> authenticatedLink(const std::string& id = "Studio");

    std::optional<Mac::State> stateOf(const std::string& id) const;
    std::vector<std::string> viewerLines() const;
    bool logged(const std::string& line) const;
    std::size_t countStarting(const std::string& start) const;
    std::vector<TrustedHost> storedHosts() const;

    QTemporaryDir folder;
    std::shared_ptr<FlakyStore> store;
    ManualClock clock;
    std::shared_ptr<ViewerController> viewer;
    std::vector<std::unique_ptr<TestHost>> testHosts;
    std::optional<std::string> model = "Viewer1,1";
    std::optional<std::string> ownService;
    std::string ownCertificate = std::string(64, 'f');
    Uuid deviceID = Uuid::random();
    std::vector<std::string> updateChecks;
    std::vector<std::vector<ClipboardItem>> clipboardWrites;
    int notifications = 0;

    mutable std::mutex linesLock;
    std::vector<std::pair<std::string, std::string>> lines;
};

// A second identity, for a host that is not the paired one.
const TLSIdentity& otherIdentity();

}  // namespace duvo::test
