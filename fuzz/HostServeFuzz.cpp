// The host serving an authorized viewer: every record is a message the viewer sends, decoded
// as the connection decodes it and handed to the real controller (or a step of the host's
// clock, or a turn of the event loop). The viewer was let in with control and the clipboard
// and has one window open, whose capture and media are fakes and whose input goes to a
// backend that records it instead of the X server.
#include "App/Host/HostController.h"
#include "App/Host/Peer.h"
#include "App/Input/HostInput.h"
#include "App/Session/HostSession.h"
#include "App/Session/SessionCapture.h"
#include "App/Session/SessionTransport.h"
#include "DuvoKit/Link/LinkBudget.h"
#include "DuvoPlatform/Link/TLSIdentity.h"
#include "DuvoPlatform/Secrets/FileStore.h"

#include "App/tests/FakeInputBackend.h"
#include "DuvoKit/tests/SignalExamples.h"
#include "FuzzInput.h"
#include "ServeRecords.h"

#include <QCoreApplication>
#include <QThreadPool>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace duvo;

class QuietTransport : public SessionTransport {
public:
    void push(const VideoFrame&, double, bool) override {}
    void sendSound(const Bytes&) override {}
    std::string offer() override { return "v=0 offer"; }
    void accept(const std::string&, std::function<void(const std::string&)>) override {}
    void add(const std::string&, const std::optional<std::string>&, std::int32_t) override {}
    MediaStatistics statistics() override { return {}; }
    void statistics(std::function<void(MediaStatistics)> done) override { done({}); }
    bool startEventLog(const std::string&) override { return false; }
    void close() override {}
    std::uint64_t encoderSource() const override { return 0; }
};

class StillCapture : public SessionCapture {
public:
    bool start(std::uint32_t, int, bool) override { return false; }
    void stop() override {}
    void resend() override {}
    WindowCapture::Counts counts() const override { return {}; }
    int moves() const override { return 0; }
    std::optional<std::int32_t> owner(std::uint32_t) const override { return fuzz::windowOwner; }
};

struct Host {
    fuzz::ManualTime clock;
    std::shared_ptr<test::FakeInputBackend> backend = std::make_shared<test::FakeInputBackend>();
    std::shared_ptr<HostController> controller;
    std::vector<std::vector<ClipboardItem>> written;

    Host() {
        const auto folder = fuzz::runHome("duvo-host-fuzz");
        unsetenv("DISPLAY");
        auto store = std::make_shared<FileStore>(folder / "secrets");
        auto identity = TLSIdentity::load(*store);

        HostController::Options options;
        options.port = 0;
        options.clock = hostClock();
        options.model = [] { return std::optional<std::string>("Host1,1"); };
        options.checkForUpdate = [](const std::string&) {};
        options.readOffMain = [](std::function<std::function<void()>()> reading) { reading()(); };
        options.machineState = [] { return HostState{}; };
        options.microphoneInUse = [] { return false; };
        options.input = [this] { return std::static_pointer_cast<InputBackend>(backend); };
        options.makeSession = [this](const Uuid& id, const WindowInfo& window, const LinkBudget& budget) {
            return session(id, window, budget);
        };
        options.accessibility = [] { return true; };
        options.readMenus = [](std::int32_t, std::function<void(HostMenus::Read)> done) {
            done(HostMenus::Read{fuzz::hostMenus(), 0.01});
        };
        options.clipboardChanges = [] { return std::int64_t(5); };
        options.readClipboard = [](auto done) { done(std::nullopt); };
        options.writeClipboard = [this](const std::vector<ClipboardItem>& items) {
            written.push_back(items);
            return std::int64_t(6 + written.size());
        };
        options.sound.speakerInstalled = [] { return false; };
        options.sound.microphoneInstalled = [] { return false; };
        options.sound.takeOutput = [] { return false; };
        options.sound.giveBackOutput = [](const std::string&) {};
        controller = HostController::make(std::move(identity), store, "Studio", std::move(options));
    }

    HostClock hostClock() {
        return HostClock{
            .now = [this] { return clock.now; },
            .after = [this](std::chrono::milliseconds delay,
                            std::function<void()> work) { clock.after(double(delay.count()) / 1000, std::move(work)); },
        };
    }

    std::shared_ptr<HostSession> session(const Uuid& id, const WindowInfo& window, const LinkBudget& budget) {
        HostSession::Services services;
        services.transport = [](LinkBudget, bool) { return std::make_shared<QuietTransport>(); };
        services.capture = [] { return std::make_shared<StillCapture>(); };
        services.clock = hostClock();
        services.accessibility = [] { return true; };
        services.readMenus = [](std::int32_t, std::function<void(HostMenus::Read)> done) {
            done(HostMenus::Read{fuzz::hostMenus(), 0.01});
        };
        services.pressMenu = [](std::int32_t, std::vector<std::int64_t>, std::string,
                                std::function<void(HostMenus::Pressed)>) {};
        services.isKey = [](std::uint32_t) { return true; };
        services.focus = [](std::uint32_t) { return true; };
        services.input = [this](std::uint32_t shared, std::int32_t pid) {
            backend->focused = InputBackend::Focus{shared, 0};
            return std::make_unique<HostInput>(shared, pid, backend, [](std::uint32_t) { return true; },
                                               [this] { return clock.now; });
        };
        return HostSession::make(id, window, budget, services);
    }
};

Host& host() {
    static Host made;
    return made;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    fuzz::runHome("duvo-host-fuzz");
    static QCoreApplication application(*argc, *argv);
    host();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto& setup = host();
    static PeerID nextPeer = 1;

    // Sends go nowhere: the connection is never started, so what it is given waits unwritten.
    auto connection = SignalConnection::make(SignalConnection::Handover{"fuzz", [](auto) {}, [] {}});
    auto peer = std::make_shared<Peer>(nextPeer++, connection, HostHandshake("Studio", "", Permissions{}));
    TrustedViewer viewer;
    viewer.name = "Atelier";
    viewer.deviceID = *Uuid::parse("0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D");
    viewer.permissions.control = true;
    viewer.permissions.clipboard = true;
    peer->viewer = viewer;

    // One window open, under the session id the seeds use.
    const WindowInfo window(fuzz::sharedWindow, "Editor", "org.example.Editor", "Draft", 800, 600);
    auto open = setup.session(test::sessionID(), window, LinkBudget::unmeasured);
    std::weak_ptr<Peer> weakPeer = peer;
    open->send = [weakPeer](const Signal& signal) {
        if (auto held = weakPeer.lock()) held->connection->send(signal);
    };
    open->allowsControl = [] { return true; };
    open->start(window.id);
    peer->sessions[open->id] = open;

    fuzz::runRecords(fuzz::text(data, size), setup.clock, [&](const Signal& signal) {
        // An audio link is a GStreamer pipeline of its own, far too slow to make per input:
        // its requests stay out of this target.
        if (!signal.is<Signal::AudioLinkOpen>()) setup.controller->serve(signal, peer);
    });
    for (const auto& [id, session] : peer->sessions) session->stop("fuzz input over");
    peer->sessions.clear();
    connection->close("fuzz input over");
    // Work an input handed to Qt's pool (a scan of the installed applications) ends and is
    // answered within that input: the application is a static here, and work still running at
    // exit would read statics that had already gone.
    QThreadPool::globalInstance()->waitForDone();
    QCoreApplication::processEvents();
    setup.clock.forget();
    setup.backend->posted.clear();
    setup.written.clear();
    return 0;
}
