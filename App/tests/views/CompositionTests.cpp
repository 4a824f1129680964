// The application as AppDelegate composes it (its model, controllers, windows and bridges),
// with each control of the picker pressed through its view or its model action and the effect
// looked for in the controllers. The other Mac is a host controller of this process on loopback.

#include "App/Shell/AppDelegate.h"

#include "DuvoPlatform/Link/TLSIdentity.h"
#include "DuvoPlatform/Secrets/FileStore.h"
#include "DuvoPlatform/Sound/AudioDevices.h"
#include "DuvoPlatform/Support/BundleInfo.h"
#include "TestSupport.h"
#include "ViewsFixture.h"

#include <QQuickItem>
#include <QQuickView>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

// Xlib's macros come after every Qt header.
#include "FixtureWindow.h"

namespace duvo {
namespace {

using test::runUntil;

constexpr const char* peerName = "Studio";

class Composition : public ::testing::Test {
protected:
    void SetUp() override {
        test::application();
        linesBefore = test::eventLogLines().size();
        delegate = std::make_unique<AppDelegate>(std::vector<std::string>{"--picker"});
        delegate->applicationDidFinishLaunching();
        ASSERT_TRUE(runUntil([&] { return delegate->started(); }));
        ASSERT_TRUE(delegate->model().viewer());
        ASSERT_TRUE(delegate->picker());
    }
    void TearDown() override {
        if (peer) peer->shutdown();
        if (delegate) delegate->model().shutdown();
        test::runFor(std::chrono::milliseconds(100));
        delegate.reset();
        peer.reset();
    }

    ui::PickerModel& picker() { return delegate->picker()->model(); }
    ViewerController& viewer() { return *delegate->model().viewer(); }
    const ui::PickerMac* shown(const QString& id) {
        for (const auto& mac : picker().macs())
            if (mac.id == id) return &mac;
        return nullptr;
    }

    // A host of this process, sharing, that the application's viewer asks to pair with: both
    // show the code.
    void askPeerToPair() {
        const std::filesystem::path folder = peerStore.path().toStdString();
        auto store = std::make_shared<FileStore>(folder);
        HostController::Options options;
        options.port = 0;
        options.model = [] { return std::optional<std::string>("Mac Studio"); };
        options.checkForUpdate = [](const std::string&) {};
        peer = HostController::make(TLSIdentity::load(*store), store, peerName, options);
        peer->setSharing(true);
        ASSERT_TRUE(runUntil([&] { return peer->sharing() && peer->port() != 0; }));
        viewer().connect(peerName, {"127.0.0.1", peer->port()}, ViewerController::Mode::pair);
        ASSERT_TRUE(runUntil([&] { return peer->request().has_value(); }));
    }
    // ... and paired, as the two people would: each confirms the code.
    void pairWithPeer() {
        askPeerToPair();
        viewer().confirmPairing(peerName);
        peer->confirm(true, true, true);
        ASSERT_TRUE(runUntil([&] {
            const auto* mac = shown(peerName);
            return mac && mac->state == ui::PickerMac::State::online;
        }));
        ASSERT_EQ(peer->viewers().size(), 1u);
    }

    std::unique_ptr<AppDelegate> delegate;
    // The event log's length before this application started: its own lines come after.
    std::size_t linesBefore = 0;
    QTemporaryDir peerStore;
    std::shared_ptr<HostController> peer;
};

// Every action the views can call has something behind it in the running program.
TEST_F(Composition, NoActionIsLeftUnwired) {
    EXPECT_EQ(delegate->picker()->unwired(), std::vector<std::string>{});
    // Every bridge names what it lacks at start-up; none did.
    const auto lines = test::eventLogLines();
    for (auto line = lines.begin() + std::ptrdiff_t(std::min(linesBefore, lines.size())); line != lines.end(); ++line)
        EXPECT_EQ(line->find(": nothing behind "), std::string::npos) << *line;
}

// The window actions open the application's windows; the grid follows the picker's width;
// About shows the bundle's version and its update check reaches the updater.
TEST_F(Composition, WindowActionsOpenTheirWindows) {
    auto& windows = delegate->windows();
    using Kind = Windows::Kind;
    const std::vector<std::pair<Kind, std::function<void()>>> presses = {
        {Kind::settings, [&] { picker().showSettings(); }},
        {Kind::about, [&] { picker().showAbout(); }},
        {Kind::addMac, [&] { picker().addMac(); }},
        {Kind::picker, [&] { picker().showPicker(); }},
    };
    for (const auto& [kind, press] : presses) {
        SCOPED_TRACE(Windows::title(kind));
        if (auto* open = windows.window(kind)) open->hide();
        press();
        ASSERT_TRUE(runUntil([&, kind = kind] { return windows.window(kind) && windows.window(kind)->isVisible(); }));
    }

    auto* about = windows.window(Kind::about)->rootObject();
    EXPECT_EQ(about->property("version").toString(), Windows::aboutVersion(BundleInfo::mainBundle()));
    EXPECT_TRUE(QMetaObject::invokeMethod(about, "checkUpdates"));
    const auto lines = test::eventLogLines();
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(),
                            [](const std::string& line) { return line.find("About: Check for Updates") != std::string::npos; }));

    auto* pickerWindow = windows.window(Kind::picker);
    pickerWindow->resize(PickerWindowDelegate::baseWidth + 2 * PickerWindowDelegate::columnWidth, pickerWindow->height());
    ASSERT_TRUE(runUntil([&] { return picker().columns() == PickerWindowDelegate::baseColumns + 2; }));
    pickerWindow->resize(PickerWindowDelegate::baseWidth, pickerWindow->height());
    ASSERT_TRUE(runUntil([&] { return picker().columns() == PickerWindowDelegate::baseColumns; }));
}

// Without a tray (the test environment has none) the picker is the whole interface: it offers
// About and Quit, and shows the warning line and the permission banners.
TEST_F(Composition, WithoutATrayThePickerOffersWhatThePopoverWould) {
    ASSERT_TRUE(picker().standsAlone());
    auto* view = delegate->windows().window(Windows::Kind::picker);
    ASSERT_TRUE(view);
    ASSERT_TRUE(runUntil([&] { return view->isExposed(); }));
    auto* root = view->rootObject();
    for (const char* name : {"quitButton", "banners"}) EXPECT_TRUE(test::item(root, name)) << name;
    if (auto* about = delegate->windows().window(Windows::Kind::about)) about->hide();
    test::click(test::item(root, "aboutButton"));
    ASSERT_TRUE(runUntil([&] {
        const auto* about = delegate->windows().window(Windows::Kind::about);
        return about && about->isVisible();
    }));

    // Closing it leaves Duvo running and says so, once.
    const auto told = [] {
        const auto lines = test::eventLogLines();
        return std::count_if(lines.begin(), lines.end(), [](const std::string& line) {
            return line.find("picker closed without a tray: Duvo keeps running") != std::string::npos;
        });
    };
    const auto before = told();
    view->close();
    ASSERT_TRUE(runUntil([&] { return told() == before + 1; }));
    delegate->windows().showPicker();
    view->close();
    test::runFor(std::chrono::milliseconds(100));
    EXPECT_EQ(told(), before + 1);
}

// Add a Mac grows with its rows: a pairing's code area keeps "Codes Match" inside the window.
TEST_F(Composition, AddAMacGrowsWithItsRows) {
    picker().addMac();
    auto* view = delegate->windows().window(Windows::Kind::addMac);
    ASSERT_TRUE(view);
    ASSERT_TRUE(runUntil([&] { return view->isExposed(); }));
    const int before = view->height();
    askPeerToPair();
    ASSERT_TRUE(runUntil([&] { return view->height() > before; }));
    auto* button = test::item(view->rootObject(), QStringLiteral("codesMatchButton"));
    ASSERT_TRUE(button);
    ASSERT_TRUE(runUntil([&] { return test::placed(button).bottom() <= view->height(); }));
}

// "Share this Mac" turns the application's own host on and off.
TEST_F(Composition, ShareSwitchDrivesTheHost) {
    const auto& host = delegate->model().host();
    ASSERT_TRUE(host);
    picker().share(true);
    ASSERT_TRUE(runUntil([&] { return host->sharing() && picker().shareThisMac(); }));
    picker().share(false);
    ASSERT_TRUE(runUntil([&] { return !host->sharing() && !picker().shareThisMac(); }));
}

// The input menu lists this Mac's inputs as the sound server names them, read off the main thread.
TEST_F(Composition, InputMenuListsThisMacsInputs) {
    QSignalSpy read(delegate->picker(), &PickerBridge::inputsRead);
    picker().refresh();
    ASSERT_TRUE(runUntil([&] { return read.count() > 0; }));
    std::vector<ui::PickerInput> expected;
    for (const auto& device : AudioDevices::inputs())
        expected.push_back({QString::fromStdString(device.uid), QString::fromStdString(device.name)});
    EXPECT_EQ(picker().inputs(), expected);
}

// Each control of a paired Mac reaches the viewer controller, and what it changed comes back
// into the picker; Forget, confirmed in its dialog, unpairs both ends.
TEST_F(Composition, PairedMacControlsReachTheControllers) {
    pairWithPeer();
    const QString mac = peerName;

    picker().setColour(mac, 4);
    ASSERT_TRUE(runUntil([&] { return !viewer().hosts().empty() && viewer().hosts().front().accent == 4; }));
    ASSERT_TRUE(runUntil([&] { return shown(mac) && shown(mac)->accent == 4; }));

    picker().toggleSound(mac);
    ASSERT_TRUE(runUntil([&] { return shown(mac)->sound == viewer().lastSound(peerName); }));
    EXPECT_TRUE(viewer().macSounds().contains(peerName));
    picker().setSound(mac, 40.4);
    ASSERT_TRUE(runUntil([&] { return shown(mac)->sound == 40; }));
    EXPECT_EQ(viewer().macSounds().at(peerName), 40);
    picker().toggleSound(mac);
    ASSERT_TRUE(runUntil([&] { return !shown(mac)->sound && shown(mac)->lastSound == 40; }));
    EXPECT_FALSE(viewer().macSounds().contains(peerName));

    picker().chooseMicrophone(mac, QStringLiteral("duvo_test_input"));
    ASSERT_TRUE(runUntil([&] { return shown(mac)->microphone == QStringLiteral("duvo_test_input"); }));
    EXPECT_EQ(viewer().microphoneChoices().at(peerName), "duvo_test_input");
    picker().toggleMicrophone(mac);
    ASSERT_TRUE(runUntil([&] { return !shown(mac)->microphone; }));
    EXPECT_FALSE(viewer().microphoneChoices().contains(peerName));

    // A launch shows as under way until the host answers.
    picker().launch(mac, QStringLiteral("org.example.Nowhere"));
    EXPECT_TRUE(viewer().launching().contains(peerName));

    // Unlock goes through the controller, which takes the address it reached the host at.
    picker().unlock(mac);
    ASSERT_TRUE(runUntil([&] {
        const auto lines = test::eventLogLines();
        return std::any_of(lines.begin(), lines.end(),
                           [](const std::string& line) { return line.find("viewer: unlock Studio") != std::string::npos; });
    }));

    // A window's "Show Windows" brings the picker up on that Mac, searching for the application.
    delegate->windows().window(Windows::Kind::picker)->hide();
    ASSERT_TRUE(viewer().onShowWindows);
    viewer().onShowWindows(peerName, "Writer");
    EXPECT_EQ(picker().selectedMac(), mac);
    EXPECT_EQ(picker().query(), QStringLiteral("Writer"));
    EXPECT_TRUE(delegate->windows().window(Windows::Kind::picker)->isVisible());
    picker().setQuery({});

    QObject* dialog = nullptr;
    QObject::connect(delegate->picker(), &PickerBridge::confirmationShown, [&](QObject* shownDialog) { dialog = shownDialog; });
    picker().forget(mac);
    ASSERT_TRUE(dialog);
    auto* window = qobject_cast<QQuickWindow*>(dialog);
    ASSERT_TRUE(window);
    ASSERT_TRUE(runUntil([&] { return window->isExposed(); }));
    test::click(test::item(window->contentItem(), QStringLiteral("forgetButton")));
    ASSERT_TRUE(runUntil([&] { return viewer().hosts().empty(); }));
    ASSERT_TRUE(runUntil([&] { return peer->viewers().empty(); }));
}

// A tile opens the host's window here and is marked open; a stop in the host's "Shared now"
// (the same bridge over the host's controller) ends the session, and the mark goes.
TEST_F(Composition, ATileOpensItsWindowAndSharedNowStopsIt) {
    pairWithPeer();
    const QString mac = peerName;
    fixtures::FixtureWindow fixture(320, 240);
    fixture.fill(0x3366CC);
    fixture.nameApplication("org.example.Live");
    picker().showPicker();
    const auto tile = [&]() -> const ui::PickerWindow* {
        const auto* shownMac = shown(mac);
        if (!shownMac) return nullptr;
        for (const auto& window : shownMac->windows)
            if (window.id == fixture.id()) return &window;
        return nullptr;
    };
    ASSERT_TRUE(runUntil([&] { return tile() != nullptr; }, std::chrono::seconds(20)));
    EXPECT_FALSE(tile()->isOpen);

    picker().openWindows(mac, {QVariant(qint64(fixture.id()))});
    ASSERT_TRUE(runUntil([&] { return tile() && tile()->isOpen; }, std::chrono::seconds(20)));
    ASSERT_TRUE(runUntil([&] { return peer->shared().size() == 1; }, std::chrono::seconds(20)));

    PickerBridge hostPicker(peer, nullptr, test::quietShell());
    hostPicker.start();
    ASSERT_EQ(hostPicker.model().sharedNow().size(), 1u);
    const auto& row = hostPicker.model().sharedNow().front();
    EXPECT_EQ(row.viewer.toStdString(), delegate->model().name());
    hostPicker.model().stopSharing(row.id.toString(QUuid::WithoutBraces));
    ASSERT_TRUE(runUntil([&] { return peer->shared().empty() && hostPicker.model().sharedNow().empty(); }));
    ASSERT_TRUE(runUntil([&] { return tile() && !tile()->isOpen; }, std::chrono::seconds(20)));
}

}  // namespace
}  // namespace duvo
