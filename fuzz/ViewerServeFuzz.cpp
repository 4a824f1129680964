// The viewer serving what an authenticated host sends: every record is a message from the host
// (window and application lists, titles, sizes, menus, PNG icons, clipboard transfers, …),
// decoded as the connection decodes it and handed to the real controller, which stores icons,
// reassembles and writes the clipboard and keeps the lists. One window session is open; it
// holds the sizes it is told to the rule the viewer's window applies (fitted to the screens)
// and checks the menus it is given.
#include "App/Viewer/HostLink.h"
#include "App/Viewer/LinkSession.h"
#include "App/Viewer/ViewerController.h"
#include "DuvoKit/Windows/RemoteSize.h"
#include "DuvoPlatform/Secrets/FileStore.h"

#include "DuvoKit/tests/SignalExamples.h"
#include "FuzzInput.h"
#include "ServeRecords.h"

#include <QGuiApplication>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace duvo;

// The screens here, as the window fits what the host sends to them.
constexpr Size room{2560, 1440};

class HeldSession : public LinkSession {
public:
    void answer(const std::string&) override {}
    void add(const Signal::Candidate&) override {}
    void notice(const std::string&) override {}
    void received(const std::string&, const std::vector<MenuEntry>& menus) override {
        for (const auto& path : MenuEntry::pickable(menus)) {
            fuzz::require(MenuEntry::entry(path, menus).has_value(), "a pickable menu path names no entry");
        }
    }
    void setHostPart(double, double) override {}
    bool hasWindow() const override { return true; }
    void accepted(double width, double height, std::int64_t, double maxWidth, double maxHeight) override {
        for (const Size size : {Size{width, height}, Size{maxWidth, maxHeight}}) {
            const auto fit = RemoteSize::fitted(size, room);
            if (!fit) continue;
            fuzz::require(std::isfinite(fit->width) && std::isfinite(fit->height) && fit->width >= 1 &&
                              fit->height >= 1 && fit->width <= room.width && fit->height <= room.height,
                          "a size from the host does not fit the screens");
        }
    }
    void live() override {}
    void lost() override {}
    void closedOnHost(bool, bool) override {}
    void revoked() override {}
    void stop(const std::string&) override {}
    void endMedia(const std::string&) override {}
};

struct Viewer {
    fuzz::ManualTime time;
    std::shared_ptr<ViewerController> controller;
    std::size_t clipboardWrites = 0;

    Viewer() {
        auto store = std::make_shared<FileStore>(fuzz::runHome("duvo-viewer-fuzz") / "secrets");
        ViewerController::Options options;
        options.clock = ViewerClock{
            .now = [this] { return time.now; },
            .wall = [this] { return time.now + 1'700'000'000; },
            .after = [this](std::chrono::milliseconds delay,
                            std::function<void()> work) { time.after(double(delay.count()) / 1000, std::move(work)); },
        };
        options.model = [] { return std::optional<std::string>("Viewer1,1"); };
        options.checkForUpdate = [](const std::string&) {};
        options.ownService = [] { return std::optional<std::string>(); };
        options.writeClipboard = [this](const std::vector<ClipboardItem>& items) {
            fuzz::require(!items.empty(), "an empty clipboard was written");
            return std::int64_t(++clipboardWrites);
        };
        options.clipboardCount = [] { return std::int64_t(0); };
        options.readClipboard = [](auto done) { done(std::nullopt); };
        options.makeSession = [](ViewerController::Opening opening) {
            auto session = std::make_shared<HeldSession>();
            session->id = opening.id;
            session->window = opening.window;
            session->host = opening.host;
            return std::static_pointer_cast<LinkSession>(session);
        };
        options.openURL = [](const std::string&) { return false; };
        options.inputs = [] { return std::vector<AudioDevices::Device>(); };
        options.defaultInput = [] { return std::optional<std::string>(); };
        controller = ViewerController::make(store, "Atelier", *Uuid::parse("0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D"),
                                            std::string(64, 'c'), std::move(options));
    }
};

Viewer& viewer() {
    static Viewer made;
    return made;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    // Icons, preferences and the log go to a home of the run's own; no window system is needed.
    fuzz::runHome("duvo-viewer-fuzz");
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    static QGuiApplication application(*argc, *argv);
    viewer();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto& setup = viewer();
    // Sends go nowhere: the connection is never started, so what it is given waits unwritten.
    auto connection = SignalConnection::make(SignalConnection::Handover{"fuzz", [](auto) {}, [] {}});
    auto link = std::make_shared<HostLink>("Studio", connection, ViewerHandshake::Mode::reconnect, setup.time.now);
    link->authenticated = true;
    // The host lets this viewer share the clipboard, so its transfers are written here.
    setup.controller->serve(Signal::HostStateMessage{HostState{.control = true, .clipboard = true}}, link);
    auto open = std::make_shared<HeldSession>();
    open->id = test::sessionID();
    open->window = WindowInfo(fuzz::sharedWindow, "Editor", "org.example.Editor", "Draft", 800, 600);
    open->host = "Studio";
    link->sessions[open->id] = open;

    fuzz::runRecords(fuzz::text(data, size), setup.time, [&](const Signal& signal) { setup.controller->serve(signal, link); });
    connection->close("fuzz input over");
    link->sessions.clear();
    QCoreApplication::processEvents();
    setup.time.forget();
    return 0;
}
