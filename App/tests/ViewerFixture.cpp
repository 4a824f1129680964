/*
 * Runs both ends of a viewer-to-host link inside one test process. A TestHost feeds each incoming
 * signal to a HostHandshake, and run() turns the resulting events into replies and into fields
 * that tests read. ViewerTest builds the controller over a manual clock, a store in a temporary
 * folder and recorded callbacks, so that tests drive it through discovery results and clock steps.
 * Helpers that wait keep the event loop running until a condition holds, and report a failure on
 * the test otherwise. A viewer comes from makeViewer before pairWith or authenticatedLink is
 * called.
 */
#include "ViewerFixture.h"

#include "DuvoKit/Core/Json.h"
#include "DuvoKit/Pairing/PairingCode.h"
#include "DuvoPlatform/Secrets/Secrets.h"

namespace duvo::test {

TestHost::TestHost(const TLSIdentity& identity, std::string hostName)
    : name(std::move(hostName)), server_(SignalServer::make()), identity_(identity) {
    // Each accepted connection becomes the current peer with a new handshake, and clears the code
    // and the authenticated flag. The accepted count, viewers, received and closes carry on across
    // connections, so a test can follow a reconnect.
    server_->onConnection = [this](std::shared_ptr<SignalConnection> connection) {
        ++accepted;
        peer_ = connection;
        authenticated = false;
        code.reset();
        handshake_.emplace(name, identity_.fingerprint, Permissions{.control = true});
        // The callbacks are stored in the connection itself; capturing the shared pointer there
        // would make it own itself and never be freed.
        auto* raw = connection.get();
        connection->onReady = [this, raw] { raw->send(handshake_->challenge()); };
        connection->onSignal = [this, raw](const Signal& signal) {
            // The handshake and the flag belong to the latest connection, so signals still
            // arriving on a replaced one are dropped.
            if (raw != peer_.get()) return;
            if (authenticated) {
                received.push_back(signal);
                return;
            }
            // The challenge has already been sent by onReady, but replies go to the script alone,
            // so the handshake never advances while one is set.
            if (script) {
                script(*raw, signal);
                return;
            }
            const HostHandshake::CanPair canPair = [this] { return pairingRefusal; };
            run(handshake_->receive(signal, viewers, canPair));
        };
        connection->onClose = [this](const std::string& reason) { closes.push_back(reason); };
        connection->start();
    };
    server_->start(identity_, name, 0, false);
}

TestHost::~TestHost() {
    // Cleared before the stop, so no late connection calls into a host being destroyed. Closing
    // the peer may still append to closes, which outlives this body.
    server_->onConnection = nullptr;
    server_->stop();
    if (peer_) peer_->close("the test ended");
}

// Needs an accepted connection first: before one, handshake_ is empty and must not be
// dereferenced.
void TestHost::confirm(Permissions permissions) { run(handshake_->hostConfirms(permissions)); }

void TestHost::decline() { run(handshake_->hostDeclines()); }

void TestHost::run(const HostHandshake::Events& events) {
    for (const auto& event : events) {
        if (const auto* send = event.as<HostHandshake::Send>()) {
            if (const auto* refused = send->signal.as<Signal::Refused>()) {
                peer_->send(send->signal, "refused: " + std::string(rawValue(refused->value)));
            } else {
                peer_->send(send->signal);
            }
        } else if (const auto* show = event.as<HostHandshake::ShowCode>()) {
            code = show->code;
        } else if (const auto* paired = event.as<HostHandshake::Paired>()) {
            // The grown list is handed to the handshake at the next receive, so a viewer paired on
            // one connection is known on later ones.
            viewers = TrustedViewer::adding(paired->viewer, viewers);
            authenticated = true;
        } else if (event.is<HostHandshake::Authenticated>()) {
            authenticated = true;
        }
    }
}

const TLSIdentity& otherIdentity() {
    static const TLSIdentity made = freshIdentity();
    return made;
}

void ViewerTest::SetUp() {
    application();
    QSettings().clear();
    store = std::make_shared<FlakyStore>(std::filesystem::path(folder.path().toStdString()));
    EventLog::setObserver([this](std::string_view category, std::string_view message) {
        std::lock_guard guard(linesLock);
        lines.emplace_back(category, message);
    });
}

// The viewer shuts down before its hosts go, and the loop then runs briefly for work still queued.
// The log observer captures the fixture, so it is removed last but must not outlive it.
void ViewerTest::TearDown() {
    if (viewer) viewer->shutdown();
    testHosts.clear();
    runFor(std::chrono::milliseconds(30));
    viewer.reset();
    EventLog::setObserver({});
}

ViewerController::Options ViewerTest::testOptions() {
    ViewerController::Options options;
    const auto manual = clock.clock();
    options.clock = ViewerClock{
        .now = manual.now,
        .wall = [this] { return 1'800'000'000.0 + clock.now(); },
        .after = manual.after,
    };
    options.model = [this] { return model; };
    options.checkForUpdate = [this](const std::string& reason) { updateChecks.push_back(reason); };
    options.ownService = [this] { return ownService; };
    options.writeClipboard = [this](const std::vector<ClipboardItem>& items) {
        clipboardWrites.push_back(items);
        // Gives every write its own rising number: the first returns 41, the second 42.
        return static_cast<std::int64_t>(clipboardWrites.size()) + 40;
    };
    return options;
}

// Replaces the fixture's viewer but keeps the store, so a second one finds the records of the
// first. TearDown shuts down just the latest; a test that makes several shuts the earlier ones
// down itself.
std::shared_ptr<ViewerController> ViewerTest::makeViewer(ViewerController::Options options) {
    viewer = ViewerController::make(store, "Atelier", deviceID, ownCertificate, std::move(options));
    QObject::connect(viewer.get(), &ViewerController::macsChanged, [this] { ++notifications; });
    return viewer;
}

TestHost& ViewerTest::startHost(const TLSIdentity& identity, std::string name) {
    // Held by pointer because the host's callbacks capture its address and callers keep the
    // reference while the vector grows.
    testHosts.push_back(std::make_unique<TestHost>(identity, std::move(name)));
    return *testHosts.back();
}

Discovery::Nearby ViewerTest::nearbyHost(const TestHost& at, const std::string& name) const {
    return Discovery::Nearby{name, at.endpoint(), "Mac14,2"};
}

void ViewerTest::pairWith(TestHost& at) {
    viewer->update({nearbyHost(at)});
    // Not paired yet: the reconnect attempt ends with the host unknown.
    if (!runUntil([&] { return stateOf("Studio") == Mac::State{Mac::NotPaired{}}; })) {
        ADD_FAILURE() << "the unknown host did not end not paired";
    }
    viewer->pair("Studio");
    // Both ends must have reached the code, since the host may set its own before the viewer has
    // processed the message.
    if (!runUntil([&] {
            const auto state = stateOf("Studio");
            return at.code && state && state->is<Mac::Pairing>() && state->as<Mac::Pairing>()->code;
        })) {
        ADD_FAILURE() << "no code shown";
        return;
    }
    viewer->confirmPairing("Studio");
    at.confirm();
    if (!runUntil([&] { return stateOf("Studio") == Mac::State{Mac::Connected{}}; })) ADD_FAILURE() << "not paired";
}

void ViewerTest::knownTo(TestHost& at) {
    // The host gets the digest and the viewer's store the token itself, so the two records match
    // without a pairing being run.
    const std::string token(44, 'T');
    at.viewers.emplace_back(Uuid::random(), deviceID, "Atelier", PairingCode::digest(token),
                            Permissions{.control = true, .clipboard = true}, Date{});
    const std::vector<TrustedHost> list{
        TrustedHost{.certificate = at.fingerprint(), .token = token, .name = at.name, .accent = 3}};
    const auto text = dumpJson(toJson(list));
    store->write(Bytes(text.begin(), text.end()), Secrets::trustedHostsAccount);
}

std::shared_ptr<HostLink> ViewerTest::authenticatedLink(const std::string& id) {
    std::shared_ptr<HostLink> found;
    if (!runUntil([&] {
            // Looked up again on every pass, because a reconnect can put another link under the
            // same id.
            found = viewer->link(id);
            return found && found->authenticated;
        })) {
        ADD_FAILURE() << "no authenticated link to " << id;
        return nullptr;
    }
    return found;
}

// An empty result means the Mac is not listed at all, which differs from any state it could have.
std::optional<Mac::State> ViewerTest::stateOf(const std::string& id) const {
    for (const auto& mac : viewer->macs()) {
        if (mac.id == id) return mac.state;
    }
    return std::nullopt;
}

std::vector<std::string> ViewerTest::viewerLines() const { return messagesOf(lines, linesLock, "viewer"); }

bool ViewerTest::logged(const std::string& line) const { return holds(viewerLines(), line); }

std::size_t ViewerTest::countStarting(const std::string& start) const {
    // Qualified because the member of the same name hides the free function.
    return test::countStarting(viewerLines(), start);
}

std::vector<TrustedHost> ViewerTest::storedHosts() const {
    const auto text = store->stored(Secrets::trustedHostsAccount);
    return text.empty() ? std::vector<TrustedHost>{} : fromJson<std::vector<TrustedHost>>(parseJson(text));
}

}  // namespace duvo::test
