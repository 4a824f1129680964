// The application as AppDelegate composes it (its model, controllers, windows and bridges),
// with each control of the picker pressed through its view or its model action and the effect
// looked for in the controllers. The other Mac is a host or a viewer controller of this process on
// loopback; the updater reads a feed served on loopback.

#include "App/Shell/AppDelegate.h"
#include "App/Viewer/AppDock.h"
#include "App/Viewer/StateModel.h"

#include "DuvoPlatform/Link/TLSIdentity.h"
#include "DuvoPlatform/Support/DesktopSession.h"
#include "DuvoPlatform/Secrets/FileStore.h"
#include "DuvoPlatform/Sound/AudioDevices.h"
#include "DuvoPlatform/Support/BundleInfo.h"
#include "DuvoPlatform/Updates/Updates.h"
#include "DuvoPlatform/Windows/WindowServer.h"
#include "DuvoUI/Picker/MenuPopoverWindow.h"
#include "TestSupport.h"
#include "UpdateFeed.h"
#include "ViewsFixture.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QGuiApplication>
#include <QQuickItem>
#include <QQuickView>
#include <QScreen>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTimer>
#include <QTemporaryDir>
#include <QWidget>

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

// Xlib's macros come after every Qt header.
#include "FixtureWindow.h"

namespace duvo {
namespace {

using test::runUntil;

constexpr const char* peerName = "Studio";

// The overlay's model of the shown viewer window, found through its chrome's "model".
StateModel* stateBelow(QQuickItem* item) {
    if (auto* model = qobject_cast<StateModel*>(item->property("model").value<QObject*>())) return model;
    for (auto* child : item->childItems())
        if (auto* model = stateBelow(child)) return model;
    return nullptr;
}
StateModel* shownViewerWindow() {
    for (auto* window : QGuiApplication::topLevelWindows()) {
        auto* quick = qobject_cast<QQuickWindow*>(window);
        if (!quick || !quick->isVisible()) continue;
        if (auto* model = stateBelow(quick->contentItem())) return model;
    }
    return nullptr;
}

// Runs the application's event loop and presses from inside it, as a person's click would
// come; gives the loop's exit code once something ends it, 1 when nothing does.
int pressInsideTheEventLoop(const std::function<void()>& press) {
    QTimer::singleShot(0, press);
    QTimer stuck;
    stuck.setSingleShot(true);
    QObject::connect(&stuck, &QTimer::timeout, [] { QCoreApplication::exit(1); });
    stuck.start(20000);
    return QCoreApplication::exec();
}

class Composition : public ::testing::Test {
protected:
    void SetUp() override {
        test::application();
        linesBefore = test::eventLogLines().size();
        delegate = std::make_unique<AppDelegate>(arguments);
        delegate->applicationDidFinishLaunching();
        ASSERT_TRUE(runUntil([&] { return delegate->started(); }));
        ASSERT_TRUE(delegate->model().viewer());
        ASSERT_TRUE(delegate->picker());
    }
    void TearDown() override {
        if (peer) peer->shutdown();
        if (visitor) visitor->shutdown();
        if (delegate) delegate->model().shutdown();
        test::runFor(std::chrono::milliseconds(100));
        delegate.reset();
        peer.reset();
        visitor.reset();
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
        ASSERT_TRUE(runUntil([&] { return peer->request().has_value() && showsCode(viewer(), peerName); }));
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

    // Forget, confirmed in its dialog, unpairs both ends.
    void forgetThroughTheDialog(const QString& mac) {
        QObject* dialog = nullptr;
        const auto shownDialog = QObject::connect(delegate->picker(), &PickerBridge::confirmationShown,
                                                  [&](QObject* confirmation) { dialog = confirmation; });
        picker().forget(mac);
        QObject::disconnect(shownDialog);
        ASSERT_TRUE(dialog);
        auto* window = qobject_cast<QQuickWindow*>(dialog);
        ASSERT_TRUE(window);
        ASSERT_TRUE(runUntil([&] { return window->isExposed(); }));
        test::click(test::item(window->contentItem(), QStringLiteral("forgetButton")));
        ASSERT_TRUE(runUntil([&] { return viewer().hosts().empty(); }));
        ASSERT_TRUE(runUntil([&] { return peer->viewers().empty(); }))
            << peer->viewers().size() << " still paired on the host; this test's log:\n" << logSinceSetUp();
    }

    // What both ends logged since the test began, for a failure to show what happened.
    std::string logSinceSetUp() const {
        const auto lines = test::eventLogLines();
        std::string text;
        for (auto line = lines.begin() + std::ptrdiff_t(std::min(linesBefore, lines.size())); line != lines.end(); ++line)
            text += *line + "\n";
        return text;
    }

    // A viewer of this process, with a store and an identity of its own, paired with the
    // application's own host.
    void pairVisitorWithTheApplication() {
        const auto& host = delegate->model().host();
        picker().share(true);
        ASSERT_TRUE(runUntil([&] { return host->sharing() && host->port() != 0; }));
        auto store = std::make_shared<FileStore>(std::filesystem::path(visitorStore.path().toStdString()));
        ViewerController::Options options;
        options.model = [] { return std::optional<std::string>("MacBook Air"); };
        options.checkForUpdate = [](const std::string&) {};
        visitor = ViewerController::make(store, visitorName, Uuid::random(), TLSIdentity::load(*store).fingerprint, options);
        const auto application = delegate->model().name();
        visitor->connect(application, {"127.0.0.1", host->port()}, ViewerController::Mode::pair);
        ASSERT_TRUE(runUntil([&] { return host->request().has_value() && showsCode(*visitor, application); }));
        visitor->confirmPairing(application);
        host->confirm(true, true, true);
        ASSERT_TRUE(runUntil([&] { return host->viewers().size() == 1 && visitor->link(application) && visitor->link(application)->authenticated; }));
    }
    // The viewer shows the host's code: a confirmation before it would be dropped.
    static bool showsCode(const ViewerController& viewer, const std::string& host) {
        for (const auto& mac : viewer.macs())
            if (mac.id == host)
                if (const auto* pairing = mac.state.as<Mac::Pairing>()) return pairing->code.has_value();
        return false;
    }

    // The program's arguments.
    std::vector<std::string> arguments{"--picker"};
    std::unique_ptr<AppDelegate> delegate;
    // The event log's length before this application started: its own lines come after.
    std::size_t linesBefore = 0;
    QTemporaryDir peerStore;
    std::shared_ptr<HostController> peer;
    static constexpr const char* visitorName = "Atelier";
    QTemporaryDir visitorStore;
    std::shared_ptr<ViewerController> visitor;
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
    // A person drags the frame of a window the window manager has framed and shown; until
    // then the window still settles its place, and a busy window manager may take a while.
    ASSERT_TRUE(runUntil([&] { return pickerWindow->isExposed() && !pickerWindow->frameMargins().isNull(); }));
    pickerWindow->resize(PickerWindowDelegate::baseWidth + 2 * PickerWindowDelegate::columnWidth, pickerWindow->height());
    // Where the grid did not follow, whether the window took its width tells why.
    const auto where = [&] {
        const auto frame = pickerWindow->frameGeometry();
        return "window " + std::to_string(pickerWindow->width()) + "×" + std::to_string(pickerWindow->height()) +
               ", frame at " + std::to_string(frame.x()) + "," + std::to_string(frame.y()) + " on " +
               (pickerWindow->screen() ? pickerWindow->screen()->name().toStdString() : "no screen") + ", " +
               std::to_string(picker().columns()) + " columns";
    };
    ASSERT_TRUE(runUntil([&] { return picker().columns() == PickerWindowDelegate::baseColumns + 2; })) << where();
    pickerWindow->resize(PickerWindowDelegate::baseWidth, pickerWindow->height());
    ASSERT_TRUE(runUntil([&] { return picker().columns() == PickerWindowDelegate::baseColumns; })) << where();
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
    // Where no notification server runs, the note is a small window of Duvo's own.
    const auto note = []() -> QWidget* {
        for (auto* widget : QApplication::topLevelWidgets())
            if (widget->objectName() == "keepsRunningNote" && widget->isVisible()) return widget;
        return nullptr;
    };
    if (!QDBusConnection::sessionBus().interface()->isServiceRegistered("org.freedesktop.Notifications")) {
        ASSERT_TRUE(runUntil([&] { return note() != nullptr; }));
        EXPECT_EQ(note()->windowTitle(), "Duvo keeps running");
        note()->close();
    }
    delegate->windows().showPicker();
    view->close();
    test::runFor(std::chrono::milliseconds(100));
    EXPECT_EQ(told(), before + 1);
}

// The welcome asked for at start, as on a first run (which the tests before may have used up).
class CompositionWelcome : public Composition {
protected:
    void SetUp() override {
        arguments.push_back("--welcome");
        Composition::SetUp();
    }
};

// Without a tray the picker opens at start after the welcome; the welcome stays above it in
// the window manager's stacking, where the person sees it first.
TEST_F(CompositionWelcome, TheWelcomeOpensAboveThePicker) {
    auto* welcome = delegate->windows().window(Windows::Kind::welcome);
    auto* pickerWindow = delegate->windows().window(Windows::Kind::picker);
    ASSERT_TRUE(welcome && pickerWindow);
    ASSERT_TRUE(runUntil([&] { return welcome->isExposed() && pickerWindow->isExposed(); }));
    auto* server = WindowServer::shared();
    ASSERT_TRUE(server);
    // Bottom to top.
    const auto place = [&](const std::vector<std::uint32_t>& order, QWindow* window) {
        return std::find(order.begin(), order.end(), std::uint32_t(window->winId())) - order.begin();
    };
    std::vector<std::uint32_t> order;
    EXPECT_TRUE(runUntil([&] {
        order = server->stacking();
        const auto below = place(order, pickerWindow);
        return below < std::ptrdiff_t(order.size()) && place(order, welcome) > below;
    })) << "welcome at " << place(order, welcome) << ", picker at " << place(order, pickerWindow) << " of " << order.size();
}

// "--pairing-preview" as a person starts it: Add a Mac shows the viewer's sample code, and the
// host's panel its sample request.
class CompositionPairingPreview : public Composition {
protected:
    void SetUp() override {
        arguments.push_back("--pairing-preview");
        Composition::SetUp();
    }
};

TEST_F(CompositionPairingPreview, BothSamplesShow) {
    EXPECT_TRUE(runUntil([&] {
        auto* addMac = delegate->windows().window(Windows::Kind::addMac);
        return addMac && addMac->isExposed();
    })) << "Add a Mac never showed";
    const auto& macs = viewer().macs();
    EXPECT_TRUE(std::any_of(macs.begin(), macs.end(), [](const Mac& mac) { return mac.id == "preview"; }));
    if (delegate->pairingPanel()) {
        EXPECT_TRUE(delegate->pairingPanel()->showingSample());
    }
}

// The tray icon's click drops the menu popover (the test environment has no tray, so the test
// makes the click the icon would); each of its rows opens its window and closes the popover,
// and a second click closes it.
TEST_F(Composition, TheMenuBarIconDropsThePopoverWhoseRowsOpenTheirWindows) {
    auto& windows = delegate->windows();
    using Kind = Windows::Kind;
    const auto popoverShown = [&] { return delegate->popover() && delegate->popover()->view().isExposed(); };
    const auto drop = [&] {
        if (!popoverShown()) delegate->menuBarIconClicked();
        EXPECT_TRUE(runUntil(popoverShown));
        return delegate->popover()->view().rootObject();
    };
    const std::vector<std::pair<QString, Kind>> rows = {
        {"addMacRow", Kind::addMac},
        {"settingsRow", Kind::settings},
        {"aboutRow", Kind::about},
        {"openPickerButton", Kind::picker},
    };
    for (const auto& [name, kind] : rows) {
        SCOPED_TRACE(name.toStdString());
        if (auto* open = windows.window(kind)) open->hide();
        auto* root = drop();
        ASSERT_TRUE(root);
        test::click(test::item(root, name));
        ASSERT_TRUE(runUntil([&, kind = kind] { return windows.window(kind) && windows.window(kind)->isVisible(); }));
        EXPECT_TRUE(runUntil([&] { return !delegate->popover()->view().isVisible(); }));
    }

    drop();
    delegate->menuBarIconClicked();
    EXPECT_TRUE(runUntil([&] { return !delegate->popover()->view().isVisible(); }));
}

// The popover's share switch drives the application's host, and a failed start shows in its
// warning line as "Sharing couldn't start: …".
TEST_F(Composition, ThePopoversShareSwitchShowsAFailedStart) {
    const auto& host = delegate->model().host();
    ASSERT_TRUE(host);
    picker().share(false);
    ASSERT_TRUE(runUntil([&] { return !host->sharing(); }));
    delegate->menuBarIconClicked();
    ASSERT_TRUE(runUntil([&] { return delegate->popover() && delegate->popover()->view().isExposed(); }));
    auto* root = delegate->popover()->view().rootObject();

    test::click(test::item(root, "shareToggle"));
    ASSERT_TRUE(runUntil([&] { return host->sharing() && picker().shareThisMac(); }));
    test::click(test::item(root, "shareToggle"));
    ASSERT_TRUE(runUntil([&] { return !host->sharing(); }));

    // Another program holds the port the host listens on.
    QTcpServer holder;
    holder.listen(QHostAddress::Any, HostController::defaultPort);
    test::click(test::item(root, "shareToggle"));
    ASSERT_TRUE(runUntil([&] { return host->problem().has_value(); }));
    EXPECT_FALSE(host->sharing());
    auto* line = test::item(root, "problemText");
    ASSERT_TRUE(line);
    ASSERT_TRUE(runUntil([&] { return line->property("text").toString().startsWith("Sharing couldn't start: "); }))
        << line->property("text").toString().toStdString();
    EXPECT_TRUE(line->isVisible());
}

// While the host shares without the accessibility bus, the popover's banner says so, and its
// "Allow…" turns the bus on; the banner goes once the host reads it again.
TEST_F(Composition, ThePopoversAccessibilityBannerTurnsTheBusOn) {
    const bool before = DesktopSession::accessibilityEnabled();
    ASSERT_TRUE(test::setAccessibilityBus(false));
    const auto& host = delegate->model().host();
    picker().share(true);
    ASSERT_TRUE(runUntil([&] { return host->sharing() && picker().accessibilityMissing(); }));
    delegate->menuBarIconClicked();
    ASSERT_TRUE(runUntil([&] { return delegate->popover() && delegate->popover()->view().isExposed(); }));
    auto* root = delegate->popover()->view().rootObject();
    const auto banners = test::items(root, "accessibilityBanner");
    ASSERT_EQ(banners.size(), 1u);
    ASSERT_TRUE(runUntil([&] { return banners.front()->isVisible(); }));

    test::click(test::item(root, "allowAccessibilityButton"));
    EXPECT_TRUE(runUntil([] { return DesktopSession::accessibilityEnabled(); }));
    EXPECT_TRUE(runUntil([&] { return !picker().accessibilityMissing(); }));
    // The test environment's bus is left as the other tests found it.
    test::setAccessibilityBus(before);
}

// Quit Duvo, from the popover's footer and from the picker that stands in for it without a
// tray, ends the application's event loop.
TEST_F(Composition, QuitEndsTheEventLoop) {
    const std::vector<std::pair<const char*, std::function<QQuickItem*()>>> places = {
        {"popover", [&] {
             delegate->menuBarIconClicked();
             EXPECT_TRUE(runUntil([&] { return delegate->popover()->view().isExposed(); }));
             return test::item(delegate->popover()->view().rootObject(), "quitRow");
         }},
        {"picker", [&] {
             delegate->windows().showPicker();
             auto* view = delegate->windows().window(Windows::Kind::picker);
             EXPECT_TRUE(runUntil([&] { return view->isExposed(); }));
             return test::item(view->rootObject(), "quitButton");
         }},
    };
    for (const auto& [place, find] : places) {
        SCOPED_TRACE(place);
        if (!delegate) SetUp();
        auto* quit = find();
        ASSERT_TRUE(quit);
        EXPECT_EQ(pressInsideTheEventLoop([quit] { test::click(quit); }), 0);
        TearDown();
    }
}

// The settings window's controls reach the application's host through its bridge.
TEST_F(Composition, SettingsControlsReachTheHost) {
    const auto& host = delegate->model().host();
    ASSERT_TRUE(host);
    picker().showSettings();
    auto* window = delegate->windows().window(Windows::Kind::settings);
    ASSERT_TRUE(window && window->rootObject());
    auto* settings = qobject_cast<SettingsModel*>(window->rootObject()->property("model").value<QObject*>());
    ASSERT_TRUE(settings);
    EXPECT_EQ(settings->unwired(), std::vector<std::string>{});

    settings->share(true);
    ASSERT_TRUE(runUntil([&] { return host->sharing(); }));
    settings->share(false);
    ASSERT_TRUE(runUntil([&] { return !host->sharing(); }));

    const std::string never = "org.example.NeverShown";
    settings->choose(QString::fromStdString(never));
    ASSERT_TRUE(runUntil([&] { return HostController::neverShared().contains(never); }));
    settings->removeApp(QString::fromStdString(never));
    ASSERT_TRUE(runUntil([&] { return !HostController::neverShared().contains(never); }));

    const auto logged = [](const std::string& text) {
        const auto lines = test::eventLogLines();
        return std::any_of(lines.begin(), lines.end(), [&](const std::string& line) { return line.find(text) != std::string::npos; });
    };
    settings->openScreenRecording();
    EXPECT_TRUE(runUntil([&] { return logged("Screen Recording needs no permission here"); }));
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

    // A tile's "Add to Dock" makes the application's launcher copy, and "Remove from Dock" takes it away.
    const QString docked = QStringLiteral("Studio/org.example.Docked");
    AppDock::useHelperProgram(std::filesystem::path(DUVO_APP_HELPER));
    picker().dock(mac, QStringLiteral("org.example.Docked"), QStringLiteral("Docked"), true);
    ASSERT_TRUE(runUntil([&] { return picker().inDock().contains(docked); }))
        << picker().problem().value_or(QString()).toStdString();
    picker().dock(mac, QStringLiteral("org.example.Docked"), QStringLiteral("Docked"), false);
    ASSERT_TRUE(runUntil([&] { return !picker().inDock().contains(docked); }));
    AppDock::useHelperProgram(std::nullopt);

    // A window's "Show Windows" brings the picker up on that Mac, searching for the application.
    delegate->windows().window(Windows::Kind::picker)->hide();
    ASSERT_TRUE(viewer().onShowWindows);
    viewer().onShowWindows(peerName, "Writer");
    EXPECT_EQ(picker().selectedMac(), mac);
    EXPECT_EQ(picker().query(), QStringLiteral("Writer"));
    EXPECT_TRUE(delegate->windows().window(Windows::Kind::picker)->isVisible());
    picker().setQuery({});

    forgetThroughTheDialog(mac);
}

// Forget pressed while Try Again's new link still authenticates unpairs both ends all the same.
TEST_F(Composition, ForgetRightAfterTryAgainUnpairsBothEnds) {
    pairWithPeer();
    // Try Again reaches the host where the network shows it.
    ASSERT_TRUE(runUntil([&] {
        const auto& nearby = viewer().nearby();
        return std::any_of(nearby.begin(), nearby.end(), [](const Discovery::Nearby& entry) { return entry.name == peerName; });
    }, std::chrono::seconds(20)));
    picker().retry(peerName);
    ASSERT_TRUE(viewer().link(peerName));
    ASSERT_FALSE(viewer().link(peerName)->authenticated);
    forgetThroughTheDialog(peerName);
    // The new link, authenticated by now, did not bring the Mac back.
    EXPECT_FALSE(shown(peerName));
}

// A tile opens the host's window here and is marked open; a stop in the host's "Shared now"
// (the same bridge over the host's controller) ends the session, and the mark goes.
// A second viewer that goes by a paired viewer's name, but for a zero-width space, asks to pair:
// the host's panel shows the name as the paired one reads and says that a paired Mac has it.
TEST_F(Composition, ThePairingPanelSaysARequestIsNamedLikeAPairedViewer) {
    pairVisitorWithTheApplication();
    const auto& host = delegate->model().host();
    auto* panel = delegate->pairingPanel();
    ASSERT_TRUE(panel);
    EXPECT_EQ(panel->sameName(), QString());
    QTemporaryDir lookAlikeStore;
    auto store = std::make_shared<FileStore>(std::filesystem::path(lookAlikeStore.path().toStdString()));
    ViewerController::Options options;
    options.checkForUpdate = [](const std::string&) {};
    auto lookAlike = ViewerController::make(store, "Ate\u200Blier", Uuid::random(),
                                            TLSIdentity::load(*store).fingerprint, options);
    lookAlike->connect(delegate->model().name(), {"127.0.0.1", host->port()}, ViewerController::Mode::pair);
    ASSERT_TRUE(runUntil([&] { return panel->pending(); }));
    EXPECT_EQ(panel->viewer(), QStringLiteral("\u2068Atelier\u2069"));
    EXPECT_EQ(panel->sameName(), QString::fromUtf8(PairingPanelModel::sameNameWarning));
    lookAlike->shutdown();
    ASSERT_TRUE(runUntil([&] { return !panel->pending(); }));
    EXPECT_EQ(host->viewers().size(), 1u);
}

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
    ASSERT_TRUE(runUntil([&] { return tile() != nullptr; }));
    EXPECT_FALSE(tile()->isOpen);

    picker().openWindows(mac, {QVariant(qint64(fixture.id()))});
    ASSERT_TRUE(runUntil([&] { return tile() && tile()->isOpen; }));
    ASSERT_TRUE(runUntil([&] { return peer->shared().size() == 1; }));

    // The window's own "Show Windows" brings the picker up on its Mac.
    StateModel* state = nullptr;
    ASSERT_TRUE(runUntil([&] { return (state = shownViewerWindow()) != nullptr; }));
    EXPECT_EQ(state->unwired(), std::vector<std::string>{});
    delegate->windows().window(Windows::Kind::picker)->hide();
    picker().setSelectedMac(std::nullopt);
    state->showWindows();
    ASSERT_TRUE(runUntil([&] { return delegate->windows().window(Windows::Kind::picker)->isVisible(); }));
    EXPECT_EQ(picker().selectedMac(), mac);
    picker().setQuery({});

    PickerBridge hostPicker(peer, nullptr, test::quietShell());
    hostPicker.start();
    ASSERT_EQ(hostPicker.model().sharedNow().size(), 1u);
    const auto& row = hostPicker.model().sharedNow().front();
    EXPECT_EQ(row.viewer.toStdString(), delegate->model().name());
    hostPicker.model().stopSharing(row.id.toString(QUuid::WithoutBraces));
    ASSERT_TRUE(runUntil([&] { return peer->shared().empty() && hostPicker.model().sharedNow().empty(); }));
    ASSERT_TRUE(runUntil([&] { return tile() && !tile()->isOpen; }));

    // Try Again drops the link and makes it anew.
    picker().retry(mac);
    ASSERT_TRUE(runUntil([&] {
        const auto lines = test::eventLogLines();
        return std::any_of(lines.begin(), lines.end(), [](const std::string& line) {
            return line.find("connection to Studio ended: retry") != std::string::npos;
        });
    }));
    ASSERT_TRUE(runUntil([&] { return shown(mac) && shown(mac)->state == ui::PickerMac::State::online; }));
}

// A window of this Mac that another Mac's viewer opened shows in the application's own
// popover under "Shared now"; its stop there ends the session on that viewer.
TEST_F(Composition, AStopInThePopoversSharedNowEndsTheViewersSession) {
    pairVisitorWithTheApplication();
    const auto& host = delegate->model().host();
    const auto application = delegate->model().name();
    fixtures::FixtureWindow fixture(320, 240);
    fixture.fill(0x33CC66);
    fixture.nameApplication("org.example.Shared");
    visitor->watchWindows(true);
    const auto listed = [&] {
        const auto list = visitor->windowLists().find(application);
        return list != visitor->windowLists().end() &&
               std::any_of(list->second.begin(), list->second.end(), [&](const WindowInfo& w) { return w.id == fixture.id(); });
    };
    ASSERT_TRUE(runUntil(listed));
    visitor->open({fixture.id()}, application);
    const auto sessions = [&] { return visitor->link(application) ? visitor->link(application)->sessions.size() : 0; };
    ASSERT_TRUE(runUntil([&] { return host->shared().size() == 1 && sessions() == 1; }));

    delegate->menuBarIconClicked();
    ASSERT_TRUE(runUntil([&] { return delegate->popover() && delegate->popover()->view().isExposed(); }));
    auto* root = delegate->popover()->view().rootObject();
    std::vector<QQuickItem*> stops;
    ASSERT_TRUE(runUntil([&] {
        stops = test::items(root, "stopSharingButton");
        return stops.size() == 1 && stops.front()->isVisible();
    }));
    test::click(stops.front());
    ASSERT_TRUE(runUntil([&] { return host->shared().empty() && sessions() == 0; }));
    EXPECT_TRUE(runUntil([&] { return visitor->openWindows().at(application).empty(); }));
    EXPECT_TRUE(runUntil([&] { return test::items(root, "stopSharingButton").empty(); }));
}

// The application runs from a bundle of its own whose feed, served on loopback, offers newer
// builds signed with the bundle's key; the updater is the application's real one.
class CompositionWithAnUpdate : public Composition {
protected:
    void SetUp() override {
        test::application();
        test::authority();
        server = std::make_unique<test::HttpsServer>();
        bundle = std::filesystem::path(folder.path().toStdString()) / "Apps" / "Duvo.app";
        write(bundle / "Contents" / "Info.plist",
              test::infoPlist({{"CFBundleShortVersionString", "1.0"},
                               {"CFBundleVersion", "10"},
                               {"CFBundleExecutable", "Duvo"},
                               {"SUFeedURL", server->url("/appcast.xml")},
                               {"SUPublicEDKey", key.publicText()}}));
        write(bundle / "Contents" / "MacOS" / "Duvo", "old");
        Updates::setShared(Updates::make(bundle));
        Composition::SetUp();
    }
    void TearDown() override {
        Composition::TearDown();
        Updates::setShared(nullptr);
    }

    // The feed offers build `build`; the build's program notes in `relaunched` that it started.
    void offer(const std::string& build, const std::string& display) {
        const std::string plist = test::infoPlist(
            {{"CFBundleShortVersionString", display}, {"CFBundleVersion", build}, {"CFBundleExecutable", "Duvo"}});
        const std::string program = "#!/bin/sh\necho " + build + " >> '" + relaunched().string() + "'\n";
        const std::string archive = test::tar({{"Duvo.app/", '5', "", "", 0755},
                                               {"Duvo.app/Contents/Info.plist", '0', plist},
                                               {"Duvo.app/Contents/MacOS/Duvo", '0', program, "", 0755}});
        server->files["/Duvo.tar"] = QByteArray::fromStdString(archive);
        server->files["/appcast.xml"] =
            QByteArray::fromStdString(test::appcast(build, display, server->url("/Duvo.tar"), key.sign(archive)));
    }
    std::filesystem::path relaunched() const { return std::filesystem::path(folder.path().toStdString()) / "relaunched"; }
    static std::string read(const std::filesystem::path& path) {
        std::ifstream in(path, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    static void write(const std::filesystem::path& path, const std::string& text) {
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << text;
    }

    QTemporaryDir folder;
    std::unique_ptr<test::HttpsServer> server;
    test::SigningKey key;
    std::filesystem::path bundle;
};

// About's "Check for Updates…" shows what the check found: first that it checks, then that
// this build is the newest, or why the feed could not be read.
TEST_F(CompositionWithAnUpdate, AboutShowsWhatTheCheckFound) {
    const struct {
        const char* feed;
        std::function<void()> serve;
        const char* said;
    } rows[] = {
        {"offering this build", [&] { offer("10", "1.0"); }, "Duvo 1.0 (10) is up to date."},
        {"missing", [&] { server->files.clear(); }, "The update feed could not be read: "},
    };
    picker().showAbout();
    auto* about = delegate->windows().window(Windows::Kind::about);
    ASSERT_TRUE(about && runUntil([&] { return about->isExposed(); }));
    // Hidden, so looked for among all the view's items.
    const auto results = test::items(about->rootObject(), "checkResult");
    ASSERT_EQ(results.size(), 1u);
    auto* result = results.front();
    EXPECT_FALSE(result->isVisible()) << "nothing to say before the person asks";
    for (const auto& row : rows) {
        SCOPED_TRACE(row.feed);
        row.serve();
        test::click(test::item(about->rootObject(), "checkUpdatesButton"));
        const auto text = [&] { return result->property("text").toString(); };
        EXPECT_TRUE(result->isVisible());
        EXPECT_TRUE(runUntil([&] { return text().startsWith(QString::fromUtf8(row.said)); })) << text().toStdString();
    }
}

// With a window from another Mac open, a downloaded update waits and the popover offers it;
// "Install Update" (the picker's action) and the popover's "Restart to Update" each install the
// waiting build in the bundle's place, start it and end this run's event loop.
TEST_F(CompositionWithAnUpdate, InstallUpdateAndRestartToUpdateInstallTheWaitingBuild) {
    pairWithPeer();
    fixtures::FixtureWindow fixture(320, 240);
    fixture.fill(0xCC6633);
    fixture.nameApplication("org.example.Busy");
    const auto listed = [&] {
        const auto* mac = shown(peerName);
        return mac && std::any_of(mac->windows.begin(), mac->windows.end(),
                                  [&](const ui::PickerWindow& window) { return window.id == fixture.id(); });
    };
    picker().showPicker();
    ASSERT_TRUE(runUntil(listed));
    picker().openWindows(peerName, {QVariant(qint64(fixture.id()))});
    ASSERT_TRUE(runUntil([&] { return peer->shared().size() == 1; }));

    struct Press {
        std::string build;
        std::string display;
        const char* control;
        std::function<void()> press;
    };
    QQuickItem* updateRow = nullptr;
    const std::vector<Press> presses = {
        {"11", "1.1", "Install Update", [&] { picker().installUpdate(); }},
        {"12", "1.2", "Restart to Update", [&] { test::click(updateRow); }},
    };
    std::string started;
    for (const auto& [build, display, control, press] : presses) {
        SCOPED_TRACE(control);
        offer(build, display);
        // About's "Check for Updates…" asks the application's updater.
        picker().showAbout();
        auto* about = delegate->windows().window(Windows::Kind::about);
        ASSERT_TRUE(about && runUntil([&] { return about->isExposed(); }));
        test::click(test::item(about->rootObject(), "checkUpdatesButton"));
        const auto shown = QString::fromStdString(display);
        ASSERT_TRUE(runUntil([&] { return picker().updateWaiting() == shown; }));
        // About says what the check came to.
        const auto results = test::items(about->rootObject(), "checkResult");
        ASSERT_EQ(results.size(), 1u);
        auto* result = results.front();
        const auto ready = QString::fromStdString("Duvo " + display + " (" + build + ") is ready");
        EXPECT_TRUE(runUntil([&] { return result->isVisible() && result->property("text").toString().startsWith(ready); }))
            << result->property("text").toString().toStdString();
        // Held back while the window is open.
        EXPECT_NE(Updates::version(bundle), display + " (" + build + ")");

        if (!delegate->popover() || !delegate->popover()->view().isVisible()) delegate->menuBarIconClicked();
        ASSERT_TRUE(runUntil([&] { return delegate->popover()->view().isExposed(); }));
        updateRow = test::item(delegate->popover()->view().rootObject(), "updateRow");
        ASSERT_TRUE(updateRow);
        ASSERT_TRUE(runUntil([&] { return updateRow->isVisible(); }));

        EXPECT_EQ(pressInsideTheEventLoop(press), 0);
        EXPECT_EQ(Updates::version(bundle), display + " (" + build + ")");
        started += build + "\n";
        EXPECT_TRUE(runUntil([&] { return read(relaunched()) == started; })) << read(relaunched());
        // Nothing waits any more: the row goes rather than offer a press that does nothing.
        EXPECT_TRUE(runUntil([&] { return !picker().updateWaiting() && !updateRow->isVisible(); }));
    }
}

}  // namespace
}  // namespace duvo
