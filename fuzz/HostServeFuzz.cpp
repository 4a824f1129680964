// The host serving an authorized viewer: every record is a message the viewer sends, decoded
// as the connection decodes it and handed to the real controller (or a step of the host's
// clock, or a turn of the event loop). The viewer has one window open, whose capture and media
// are fakes and whose input goes to a window system that records it instead of the X server.
// Each input is served twice, to a viewer with control but not the clipboard and to one with
// the clipboard but not control, with the session wired as the controller wires it.
//
// The property: nothing reaches what the viewer may not see or act on. A press through the
// server's input lands only on the shared window, the application's own popups or the shared
// window's dialogs, never on another program's window, a desktop portal's dialog or another
// window of the same application; keys and text go out only while the shared window or its
// dialog has the focus; an event sent to one window names the shared window; a menu is read
// and pressed only in the shared window's application; and none of it, nor a clipboard write,
// happens without the right.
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

// The window system the host drives, checking each thing it is given against what the viewer
// may reach at that moment.
class WatchedWindows : public test::FakeInputBackend {
public:
    std::function<bool()> mayControl = [] { return false; };

    WatchedWindows() {
        for (const auto& placed : fuzz::hostWindows) {
            windows.push_back({placed.id, Rect{{placed.x, placed.y}, {placed.width, placed.height}}, placed.pid,
                               placed.process, placed.managed, placed.transientFor});
        }
    }

    void button(unsigned b, bool down) override {
        if (down) {
            fuzz::require(mayControl(), "a press went out without control");
            fuzz::require(reachable(cursor), "a press landed on a window the viewer may not act on");
        }
        FakeInputBackend::button(b, down);
    }
    void key(std::uint8_t code, bool down) override {
        if (down) {
            fuzz::require(mayControl(), "a key went out without control");
            fuzz::require(focusedShared(), "a key went out while another window had the focus");
        }
        FakeInputBackend::key(code, down);
    }
    void type(const std::vector<char32_t>& codePoints) override {
        fuzz::require(mayControl(), "text went out without control");
        fuzz::require(focusedShared(), "text went out while another window had the focus");
        FakeInputBackend::type(codePoints);
    }
    void send(std::uint32_t window, Sent kind, unsigned b, Point p) override {
        fuzz::require(mayControl(), "an event was sent to a window without control");
        fuzz::require(window == fuzz::sharedWindow, "an event was sent to a window the viewer may not act on");
        FakeInputBackend::send(window, kind, b, p);
    }

private:
    bool reachable(Point point) {
        const auto hit = windowAt(point);
        if (!hit) return false;
        if (hit->window == fuzz::sharedWindow) return true;
        return hit->pid == fuzz::windowOwner && (!hit->managed || hit->transientFor == fuzz::sharedWindow);
    }
    bool focusedShared() const {
        return focused && (focused->window == fuzz::sharedWindow || focused->transientFor == fuzz::sharedWindow);
    }
};

struct Host {
    fuzz::ManualTime clock;
    std::shared_ptr<WatchedWindows> backend = std::make_shared<WatchedWindows>();
    std::shared_ptr<HostController> controller;
    std::vector<std::vector<ClipboardItem>> written;
    // The viewer being served, whose rights the window system and the clipboard hold things to.
    std::weak_ptr<Peer> serving;
    // Every second try to focus the shared window fails, as one a person here took may.
    int focusTries = 0;

    bool granted(bool Permissions::* right) const {
        const auto peer = serving.lock();
        return peer && peer->viewer && peer->viewer->permissions.*right;
    }

    Host() {
        const auto folder = fuzz::runHome("duvo-host-fuzz");
        unsetenv("DISPLAY");
        auto store = std::make_shared<FileStore>(folder / "secrets");
        auto identity = TLSIdentity::load(*store);
        backend->mayControl = [this] { return granted(&Permissions::control); };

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
        options.readMenus = [](std::int32_t pid, std::function<void(HostMenus::Read)> done) {
            fuzz::require(pid == fuzz::windowOwner, "menus of another application were read");
            done(HostMenus::Read{fuzz::hostMenus(), 0.01});
        };
        options.clipboardChanges = [] { return std::int64_t(5); };
        options.readClipboard = [](auto done) { done(std::nullopt); };
        options.writeClipboard = [this](const std::vector<ClipboardItem>& items) {
            fuzz::require(granted(&Permissions::clipboard), "the clipboard was written without the right");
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
        services.readMenus = [](std::int32_t pid, std::function<void(HostMenus::Read)> done) {
            fuzz::require(pid == fuzz::windowOwner, "menus of another application were read");
            done(HostMenus::Read{fuzz::hostMenus(), 0.01});
        };
        services.pressMenu = [this](std::int32_t pid, std::vector<std::int64_t>, std::string,
                                    std::function<void(HostMenus::Pressed)>) {
            fuzz::require(granted(&Permissions::control), "a menu item was pressed without control");
            fuzz::require(pid == fuzz::windowOwner, "a menu item of another application was pressed");
        };
        services.isKey = [this](std::uint32_t asked) { return backend->focused && backend->focused->window == asked; };
        const auto focus = [this](std::uint32_t asked) {
            if (++focusTries % 2 == 0) return false;
            backend->focused = InputBackend::Focus{asked, 0};
            return true;
        };
        services.focus = focus;
        services.input = [this, focus](std::uint32_t shared, std::int32_t pid) {
            // Another program has the focus until the shared window takes it.
            backend->focused = InputBackend::Focus{fuzz::otherProgram, 0};
            return std::make_unique<HostInput>(shared, pid, backend, focus, [this] { return clock.now; });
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

namespace duvo {

// Wires a session as the controller wires an opened window's, so that its input, menus and
// sound are held to the rights the controller reads.
struct HostControllerProbe {
    static void wire(HostController& host, HostSession& session, const std::shared_ptr<Peer>& peer) {
        host.wire(session, peer);
    }
};

}  // namespace duvo

namespace {

void serveOnce(std::string_view input, bool control, bool clipboard) {
    auto& setup = host();
    static PeerID nextPeer = 1;

    // Sends go nowhere: the connection is never started, so what it is given waits unwritten.
    auto connection = SignalConnection::make(SignalConnection::Handover{"fuzz", [](auto) {}, [] {}});
    auto peer = std::make_shared<Peer>(nextPeer++, connection, HostHandshake("Studio", "", Permissions{}));
    TrustedViewer viewer;
    viewer.name = "Atelier";
    viewer.deviceID = *Uuid::parse("0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D");
    viewer.permissions.control = control;
    viewer.permissions.clipboard = clipboard;
    peer->viewer = viewer;
    setup.serving = peer;
    setup.focusTries = 0;

    // One window open, under the session id the seeds use.
    const WindowInfo window(fuzz::sharedWindow, "Editor", "org.example.Editor", "Draft", 800, 600);
    auto open = setup.session(test::sessionID(), window, LinkBudget::unmeasured);
    HostControllerProbe::wire(*setup.controller, *open, peer);
    open->start(window.id);
    peer->sessions[open->id] = open;

    fuzz::runRecords(input, setup.clock, [&](const Signal& signal) {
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
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto input = fuzz::text(data, size);
    serveOnce(input, true, false);
    serveOnce(input, false, true);
    return 0;
}
