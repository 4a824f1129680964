/*
 * Drives a host controller from a test, with viewers and raw TLS clients connecting to it over
 * loopback in the same process. SetUp prepares the store and log capture, makeController builds
 * the host, and connectViewer or pairViewer then joins a viewer to its port. Signals reach a
 * TestViewer through its connection's callbacks, pass into the handshake, and come back as events
 * that act turns into replies or recorded state. Nothing moves unless the event loop runs, so the
 * helpers wait with runUntil, while host timers follow the fixture's manual clock. The log lines
 * sit behind a mutex and are read as copies.
 */
#include "HostFixture.h"

#include "DuvoKit/Core/Json.h"

#include <QDBusConnectionInterface>
#include <QSslConfiguration>

#include <algorithm>

namespace duvo::test {

// Built on first use and never deleted, so the bus registration lasts as long as the process. A
// failed registration is reported once, by the call that builds the object, and later calls return
// the same object without another report.
FakeScreenSaver& FakeScreenSaver::shared() {
    static FakeScreenSaver* service = [] {
        auto* made = new FakeScreenSaver;
        auto bus = QDBusConnection::sessionBus();
        const auto owned = bus.interface()->registerService("org.freedesktop.ScreenSaver",
                                                            QDBusConnectionInterface::ReplaceExistingService,
                                                            QDBusConnectionInterface::DontAllowReplacement);
        // Asked again through the connection, which then knows the name is its own and answers
        // the process's own blocking calls in place instead of waiting on itself.
        if (!bus.registerObject("/org/freedesktop/ScreenSaver", made, QDBusConnection::ExportAllSlots) ||
            owned.value() != QDBusConnectionInterface::ServiceRegistered ||
            !bus.registerService("org.freedesktop.ScreenSaver")) {
            ADD_FAILURE() << "the ScreenSaver stand-in could not be registered on the session bus";
        }
        return made;
    }();
    return *service;
}

// Cookies count up from 41, so the first two calls return 41 and 42. SetUp clears the recorded
// calls but not the counter, so a test should not expect a fixed cookie value.
uint FakeScreenSaver::Inhibit(const QString& application, const QString& reason) {
    inhibits.emplace_back(application, reason);
    return nextCookie++;
}

void FakeScreenSaver::UnInhibit(uint cookie) { uninhibits.push_back(cookie); }

// Reads through stored(), which ignores failReads, so the list can be checked while the host's own
// reads are failing. An account with nothing stored gives an empty list, and parseJson is not
// called on empty text.
std::vector<TrustedViewer> storedList(const FlakyStore& store) {
    const auto text = store.stored();
    return text.empty() ? std::vector<TrustedViewer>{} : fromJson<std::vector<TrustedViewer>>(parseJson(text));
}

void TestViewer::act(const ViewerHandshake::Event& event) {
    if (const auto* send = event.as<ViewerHandshake::Send>()) {
        connection->send(send->signal);
    } else if (const auto* show = event.as<ViewerHandshake::ShowCode>()) {
        code = show->code;
    } else if (const auto* done = event.as<ViewerHandshake::Paired>()) {
        paired = true;
        granted = done->permissions;
        // The updated list is what the next receive is given, so a viewer object connected again
        // still carries the hosts it has paired with.
        trusted = TrustedHost::adding(done->host, trusted);
    } else if (const auto* known = event.as<ViewerHandshake::Authenticated>()) {
        authenticated = true;
        granted = known->permissions;
    } else if (const auto* refusal = event.as<ViewerHandshake::Refused>()) {
        refused = refusal->reason;
    }
}

// The one place the tests make a viewer's connection.
std::shared_ptr<SignalConnection> makeConnection(const SignalConnection::Endpoint& to) {
    return SignalConnection::make(to);
}

// The callbacks hold a plain pointer to the viewer, so the TestViewer must outlive any callback
// from its connection. Returning the unique_ptr is fine because the object itself does not move.
// Passing in a prepared viewer lets a test set its name, trusted hosts, answer or silence first.
std::unique_ptr<TestViewer> connectViewer(std::uint16_t port, std::unique_ptr<TestViewer> viewer,
                                          const std::string& address) {
    if (!viewer) viewer = std::make_unique<TestViewer>();
    auto* raw = viewer.get();
    raw->connection = makeConnection({address, port});
    raw->connection->onReady = [raw] {
        raw->ready = true;
        // The handshake needs the host's certificate, so it is created when the connection is
        // ready. Calling confirm before then would use an empty optional.
        raw->handshake.emplace(ViewerHandshake::Mode::pair, raw->connection->hostCertificate().value_or(""),
                               raw->name, raw->deviceID, raw->model);
    };
    raw->connection->onSignal = [raw](const Signal& signal) {
        // Recorded ahead of the early returns below, so even a silent viewer shows what the host
        // sent it.
        raw->received.push_back(signal);
        if (const auto* refused = signal.as<Signal::Refused>()) raw->refused = refused->value;
        if (raw->silent) return;
        if (raw->answer && signal.is<Signal::Challenge>()) {
            raw->connection->send(*raw->answer);
            return;
        }
        // With a canned answer set, or once pairing or authentication is done, signals are still
        // recorded but no longer reach the handshake.
        if (raw->answer || raw->paired || raw->authenticated) return;
        for (const auto& event : raw->handshake->receive(signal, raw->trusted)) raw->act(event);
    };
    raw->connection->onClose = [raw](const std::string& reason) { raw->closes.push_back(reason); };
    raw->connection->start();
    return viewer;
}

// Writes a four-byte length, highest byte first, then the body. A body of 300 bytes starts with 00
// 00 01 2C, and an empty one is sent as four zero bytes.
void RawClient::sendFrame(const std::string& body) {
    QByteArray bytes;
    const auto size = static_cast<std::uint32_t>(body.size());
    for (int shift = 24; shift >= 0; shift -= 8) bytes.append(static_cast<char>((size >> shift) & 0xff));
    bytes.append(body.data(), static_cast<qsizetype>(body.size()));
    socket->write(bytes);
}

std::unique_ptr<RawClient> connectRaw(std::uint16_t port, const QString& from) {
    auto client = std::make_unique<RawClient>();
    client->socket = std::make_unique<QSslSocket>();
    auto configuration = QSslConfiguration::defaultConfiguration();
    // With verification off, the encrypted flag does not depend on which certificate the host
    // presents.
    configuration.setPeerVerifyMode(QSslSocket::VerifyNone);
    client->socket->setSslConfiguration(configuration);
    auto* raw = client.get();
    QObject::connect(raw->socket.get(), &QSslSocket::encrypted, [raw] { raw->encrypted = true; });
    QObject::connect(raw->socket.get(), &QSslSocket::disconnected, [raw] { raw->disconnected = true; });
    QObject::connect(raw->socket.get(), &QSslSocket::readyRead, [raw] { raw->received += raw->socket->readAll(); });
    // Loopback connections all come from 127.0.0.1 unless the client picks another address.
    if (!from.isEmpty() && !client->socket->bind(QHostAddress(from))) ADD_FAILURE() << "cannot bind " << from.toStdString();
    client->socket->connectToHostEncrypted("127.0.0.1", port);
    return client;
}

// The temporary folder is deleted on return, after the identity has been loaded, so the next call
// finds nothing saved there.
TLSIdentity freshIdentity() {
    QTemporaryDir identityFolder;
    return TLSIdentity::load(FileStore(std::filesystem::path(identityFolder.path().toStdString())));
}

// Shared by the whole test process, so a controller made again presents the same identity to
// viewers that paired earlier.
const TLSIdentity& hostIdentity() {
    static const TLSIdentity made = freshIdentity();
    return made;
}

void HostTest::SetUp() {
    application();
    QSettings().clear();
    FakeScreenSaver::shared().inhibits.clear();
    FakeScreenSaver::shared().uninhibits.clear();
    FakeScreenSaver::shared().active = false;
    store = std::make_shared<FlakyStore>(std::filesystem::path(folder.path().toStdString()));
    // The observer captures the fixture, so TearDown has to remove it before the fixture is
    // destroyed.
    EventLog::setObserver([this](std::string_view category, std::string_view message) {
        std::lock_guard guard(linesLock);
        lines.emplace_back(category, message);
    });
}

// The loop runs briefly after shutdown so that queued work can finish while the host still exists.
// The observer goes last, which keeps lines logged during shutdown. A test that made no host skips
// the shutdown.
void HostTest::TearDown() {
    if (host) host->shutdown();
    runFor(std::chrono::milliseconds(50));
    host.reset();
    EventLog::setObserver({});
}

HostController::Options HostTest::testOptions() {
    HostController::Options options;
    // Port 0 lets the system pick a free port; the real one is read back with host->port().
    options.port = 0;
    options.clock = clock.clock();
    // Read at each call, so a test can change the model after the controller is made.
    options.model = [this] { return model; };
    options.checkForUpdate = [this](const std::string& reason) { updateChecks.push_back(reason); };
    // The test's own readings answer at once, in order with its clock.
    options.readOffMain = [](std::function<std::function<void()>()> reading) { reading()(); };
    return options;
}

// Calling this again puts a second controller over the same store, as a restart would. The fixture
// then drops its reference to the first without calling shutdown on it.
std::shared_ptr<HostController> HostTest::makeController(HostController::Options options) {
    host = HostController::make(hostIdentity(), store, "Studio", std::move(options));
    return host;
}

std::unique_ptr<TestViewer> HostTest::pairViewer(std::unique_ptr<TestViewer> viewer) {
    viewer = connectViewer(host->port(), std::move(viewer));
    auto* raw = viewer.get();
    // Both ends must have reached the code step: the viewer has one to confirm and the host has a
    // request to answer. On a timeout the viewer is returned unpaired with the failure recorded,
    // so the test carries on.
    if (!runUntil([&] { return raw->code && host->request(); })) {
        ADD_FAILURE() << "no code shown";
        return viewer;
    }
    raw->confirm();
    host->confirm(true, false, false);
    if (!runUntil([&] { return raw->paired && host->connected().size() >= 1; })) ADD_FAILURE() << "not paired";
    return viewer;
}

// Moves the clock in steps of at most 10 s with a ping before each: 25 s becomes 10, 10 and 5.
// Waiting for the pong ensures the host has handled the ping before time moves on.
void HostTest::advancePinging(TestViewer& viewer, double seconds) {
    // Well inside the 20 s after which a silent viewer is let go.
    constexpr double step = 10;
    const auto pongs = [&] {
        return std::count_if(viewer.received.begin(), viewer.received.end(),
                             [](const Signal& signal) { return signal.is<Signal::ClockPong>(); });
    };
    for (double passed = 0; passed < seconds; passed += step) {
        // Earlier pongs stay in the received list, so a new one is recognised by the count rising.
        const auto before = pongs();
        viewer.connection->send(Signal::ClockPing{0});
        if (!runUntil([&] { return pongs() > before; })) ADD_FAILURE() << "the host did not answer a ping";
        clock.advance(std::min(step, seconds - passed));
    }
}

// Copies the matches under the lock, so callers can search the result while other threads go on
// logging.
std::vector<std::string> messagesOf(const std::vector<std::pair<std::string, std::string>>& lines, std::mutex& lock,
                                    std::string_view category) {
    std::lock_guard guard(lock);
    std::vector<std::string> found;
    for (const auto& [kept, message] : lines) {
        if (kept == category) found.push_back(message);
    }
    return found;
}

std::size_t countStarting(const std::vector<std::string>& messages, std::string_view start) {
    return static_cast<std::size_t>(
        std::count_if(messages.begin(), messages.end(), [&](const std::string& line) { return line.starts_with(start); }));
}

// Matches a whole message exactly, unlike countStarting, which compares only the beginning.
bool holds(const std::vector<std::string>& messages, std::string_view line) {
    return std::find(messages.begin(), messages.end(), line) != messages.end();
}

std::vector<std::string> HostTest::hostLines() const { return messagesOf(lines, linesLock, "host"); }

bool HostTest::logged(const std::string& line) const { return holds(hostLines(), line); }

std::size_t HostTest::countStarting(const std::string& start) const {
    // The qualification is needed because the member's name hides the free function of the same
    // name.
    return test::countStarting(hostLines(), start);
}

}  // namespace duvo::test
