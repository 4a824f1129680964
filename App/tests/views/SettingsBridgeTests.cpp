#include "App/Settings/SettingsBridge.h"

#include "DuvoPlatform/Link/TLSIdentity.h"
#include "DuvoPlatform/Secrets/FileStore.h"
#include "DuvoPlatform/Sound/AudioDevices.h"
#include "DuvoPlatform/Support/DesktopSession.h"
#include "TestSupport.h"
#include "ViewsFixture.h"

#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <memory>
#include <string>
#include <vector>

namespace duvo {
namespace {

using test::runUntil;

std::filesystem::path pathOf(const QTemporaryDir& folder) { return folder.path().toStdString(); }

const TLSIdentity& identity() {
    static const QTemporaryDir folder;
    static const TLSIdentity made = TLSIdentity::load(FileStore(pathOf(folder)));
    return made;
}

DesktopEntry entry(std::string id, std::string name, bool noDisplay = false) {
    DesktopEntry made;
    made.id = std::move(id);
    made.name = std::move(name);
    made.noDisplay = noDisplay;
    return made;
}

TrustedViewer viewer(std::string name, Permissions permissions) {
    TrustedViewer made(Uuid::random(), Uuid::random(), std::move(name), "digest", permissions, Date{700'000'000});
    made.model = "MacBook Air";
    made.lastSeen = Date{790'000'000};
    return made;
}

// Names come from the entry's Name=, losing only a trailing ".app"; an id no entry has is its own name.
TEST(SettingsBridge, AppNames) {
    const std::vector<DesktopEntry> entries = {entry("org.example.Foo", "Foo.application"),
                                               entry("org.example.Writer", "Writer.app"),
                                               entry("org.example.Twice", "My.app.app"), entry("org.example.Bare", ".app")};
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"org.example.Foo", "Foo.application"}, {"org.example.Writer", "Writer"}, {"org.example.Twice", "My.app"},
        {"org.example.Bare", ".app"},           {"org.example.Missing", "org.example.Missing"},
    };
    for (const auto& [id, name] : cases) EXPECT_EQ(SettingsBridge::appName(id, entries), name) << id;
}

TEST(SettingsBridge, DriverRowFollowsStatusUnlessBusy) {
    using Status = MicrophoneInstall::Status;
    EXPECT_EQ(SettingsBridge::microphoneRow(Status::notInstalled, false), MicrophoneRow::notInstalled);
    EXPECT_EQ(SettingsBridge::microphoneRow(Status::installed, false), MicrophoneRow::installed);
    EXPECT_EQ(SettingsBridge::microphoneRow(Status::outdated, false), MicrophoneRow::outdated);
    for (const auto status : {Status::notInstalled, Status::installed, Status::outdated})
        EXPECT_EQ(SettingsBridge::microphoneRow(status, true), MicrophoneRow::working);
}

// "Add App…" offers the applications shown in menus, by name, each id once.
TEST(SettingsBridge, ChoicesAreMenuEntriesByName) {
    const auto offered = SettingsBridge::choices({entry("org.example.Writer", "writer"), entry("org.example.Agent", "Agent", true),
                                                  entry("org.example.Atlas", "Atlas"), entry("org.example.Writer", "Other")});
    ASSERT_EQ(offered.size(), 2u);
    EXPECT_EQ(offered[0], (NeverShareApp{"org.example.Atlas", "Atlas"}));
    EXPECT_EQ(offered[1], (NeverShareApp{"org.example.Writer", "writer"}));
}

// Before any host controller the pane keeps the model's defaults and the switch only stores
// "ShareThisMac".
TEST(SettingsBridge, WithoutAHostOnlyTheSwitchIsStored) {
    test::application();
    QSettings().remove("ShareThisMac");
    SettingsBridge bridge({}, "Studio");
    bridge.start();
    EXPECT_EQ(bridge.model().visibleAs(), "");
    EXPECT_EQ(bridge.model().port(), 9743);
    bridge.model().share(true);
    EXPECT_TRUE(QSettings().value("ShareThisMac").toBool());
    EXPECT_FALSE(bridge.model().shareThisMac());
    QSettings().remove("ShareThisMac");
}

class BridgeTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::application();
        QSettings().remove("DuvoNeverShare");
        HostController::Options options;
        options.port = 0;
        options.model = [] { return std::optional<std::string>("Mac Studio"); };
        options.checkForUpdate = [](const std::string&) {};
        options.sound.status = [this] {
            return installed ? MicrophoneInstall::Status::installed : MicrophoneInstall::Status::notInstalled;
        };
        options.sound.microphoneInstalled = [this] { return bool(installed); };
        options.sound.installable = [this] { return installable; };
        options.sound.install = [this](bool remove) {
            ++runs;
            while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(2));
            if (failure) return MicrophoneInstaller::Outcome::failed(*failure);
            installed = !remove;
            return MicrophoneInstaller::Outcome{};
        };
        host = HostController::make(identity(), std::make_shared<FileStore>(pathOf(store)), "Studio", options);
        ASSERT_TRUE(runUntil([&] { return host->save(host->viewers()); }));
    }
    void TearDown() override {
        bridge.reset();
        host->shutdown();
        host.reset();
        QSettings().remove("DuvoNeverShare");
    }
    void makeBridge(SettingsBridge::Options options = {}) {
        options.entries = [] { return std::vector<DesktopEntry>{entry("org.example.Writer", "Writer"), entry("org.example.Foo", "Foo.application")}; };
        bridge = std::make_unique<SettingsBridge>(host, "Studio", std::move(options));
        bridge->start();
    }

    QTemporaryDir store;
    std::shared_ptr<HostController> host;
    std::unique_ptr<SettingsBridge> bridge;
    // The fake driver: whether it is there, how often it ran, when a run may end and how.
    std::atomic<bool> installed = true;
    std::atomic<int> runs = 0;
    std::atomic<bool> release = true;
    std::optional<std::string> failure;
    bool installable = true;
};

// A copy of Duvo that cannot install (laid out outside the package's folder) tells the pane so,
// which then offers no install and says why.
TEST_F(BridgeTest, TellsThePaneWhereThisCopyCannotInstall) {
    for (const bool can : {true, false}) {
        SCOPED_TRACE(can);
        installable = can;
        makeBridge();
        EXPECT_EQ(bridge->model().microphoneUnavailable(),
                  can ? std::nullopt : std::optional<std::string>(MicrophoneInstaller::fromThePackage));
    }
}

TEST_F(BridgeTest, CopiesTheHostAndFollowsIt) {
    makeBridge();
    auto& model = bridge->model();
    EXPECT_EQ(model.visibleAs(), "Studio");
    EXPECT_EQ(model.port(), 9743);
    EXPECT_EQ(model.microphone(), MicrophoneRow::installed);
    EXPECT_TRUE(model.paired().empty());

    const auto office = viewer("Office", Permissions{.control = true, .clipboard = true, .audio = true});
    const auto den = viewer("Den", Permissions{});
    ASSERT_TRUE(host->save({office, den}));
    ASSERT_TRUE(runUntil([&] { return model.paired().size() == 2; }));
    const auto& row = model.paired().front();
    EXPECT_EQ(row.id, office.id);
    EXPECT_EQ(row.name, "Office");
    EXPECT_EQ(row.model, "MacBook Air");
    EXPECT_FALSE(row.connected);
    EXPECT_EQ(row.lastSeen, office.lastSeen);
    EXPECT_TRUE(row.control && row.sound && row.clipboard);
}

// Turning one permission off leaves the other two; revoking takes the Mac off the list.
TEST_F(BridgeTest, PermissionsAndRevokeReachTheHost) {
    makeBridge();
    auto& model = bridge->model();
    const auto office = viewer("Office", Permissions{.control = true, .clipboard = true, .audio = true});
    const auto den = viewer("Den", Permissions{});
    ASSERT_TRUE(host->save({office, den}));
    ASSERT_TRUE(runUntil([&] { return model.paired().size() == 2; }));

    model.onSound(office.id, false);
    ASSERT_TRUE(runUntil([&] { return !model.paired().front().sound; }));
    EXPECT_TRUE(model.paired().front().control);
    EXPECT_TRUE(model.paired().front().clipboard);
    EXPECT_FALSE(host->viewers().front().permissions.audio);

    model.onControl(den.id, true);
    ASSERT_TRUE(runUntil([&] { return model.paired().back().control; }));
    EXPECT_FALSE(model.paired().back().clipboard);

    model.onRevoke(den.id);
    ASSERT_TRUE(runUntil([&] { return model.paired().size() == 1; }));
    EXPECT_EQ(host->viewers().size(), 1u);
    EXPECT_EQ(model.paired().front().name, "Office");
}

TEST_F(BridgeTest, NeverSharedAppsAddedAndRemoved) {
    makeBridge();
    auto& model = bridge->model();
    model.addApp();
    ASSERT_EQ(model.choices().size(), 2u);
    EXPECT_EQ(model.choices().front().name, "Foo.application");
    model.choose(QStringLiteral("org.example.Foo"));
    EXPECT_TRUE(model.choices().empty());
    ASSERT_TRUE(runUntil([&] { return model.neverShare().size() == 1; }));
    EXPECT_EQ(model.neverShare().front(), (NeverShareApp{"org.example.Foo", "Foo.application"}));

    // Cancelling the choice leaves the list as it is.
    model.addApp();
    model.choose(QString());
    test::runFor(std::chrono::milliseconds(20));
    EXPECT_EQ(model.neverShare().size(), 1u);

    host->neverShare("org.example.Gone", true);
    ASSERT_TRUE(runUntil([&] { return model.neverShare().size() == 2; }));
    EXPECT_EQ(model.neverShare().back(), (NeverShareApp{"org.example.Gone", "org.example.Gone"}));

    model.removeApp(QStringLiteral("org.example.Foo"));
    ASSERT_TRUE(runUntil([&] { return model.neverShare().size() == 1; }));
    EXPECT_EQ(model.neverShare().front().bundleID, "org.example.Gone");
}

// Install and Remove go through the host controller: the row is working while it runs, a
// press while any run goes on starts no second password prompt, and afterwards the pane and
// the controller's answer to a viewer both know the driver's new status.
// The installed package's own path, end to end: the pane's buttons run the controller's real
// installer, which runs the package's helper through pkexec and starts or ends the driver's
// process beside the running sound server, as no user manager runs there.
// scripts/tests/driver-installs-from-the-package sets the stage: the package installed with apt
// in a private copy of the system's folders, this program inside its application folder, a
// polkit daemon of its own and a sound server that reads the system's folders.
TEST(SettingsBridgeDriverPackage, TheSharingPaneInstallsAndRemovesTheDriver) {
    if (!qEnvironmentVariableIsSet("DUVO_DRIVER_PACKAGE_TEST"))
        GTEST_SKIP() << "run by scripts/tests/driver-installs-from-the-package";
    test::application();
    QTemporaryDir store;
    HostController::Options options;
    options.port = 0;
    options.model = [] { return std::optional<std::string>("Mac Studio"); };
    options.checkForUpdate = [](const std::string&) {};
    auto host = HostController::make(identity(), std::make_shared<FileStore>(pathOf(store)), "Studio", options);
    SettingsBridge bridge(host, "Studio", {});
    bridge.start();
    auto& model = bridge.model();
    QSignalSpy finished(&bridge, &SettingsBridge::microphoneFinished);
    ASSERT_EQ(model.microphone(), MicrophoneRow::notInstalled);

    model.installMicrophone();
    ASSERT_TRUE(runUntil([&] { return finished.count() == 1; }, std::chrono::seconds(60)));
    EXPECT_EQ(model.microphoneProblem(), std::nullopt);
    EXPECT_EQ(model.microphone(), MicrophoneRow::installed);
    EXPECT_TRUE(AudioDevices::microphoneInstalled());

    model.removeMicrophone();
    ASSERT_TRUE(runUntil([&] { return finished.count() == 2; }, std::chrono::seconds(60)));
    EXPECT_EQ(model.microphoneProblem(), std::nullopt);
    EXPECT_EQ(model.microphone(), MicrophoneRow::notInstalled);
    EXPECT_FALSE(AudioDevices::microphoneInstalled());
    host->shutdown();
}

TEST_F(BridgeTest, DriverInstallAndRemoveGoThroughTheController) {
    makeBridge();
    auto& model = bridge->model();
    QSignalSpy finished(bridge.get(), &SettingsBridge::microphoneFinished);
    ASSERT_EQ(model.microphone(), MicrophoneRow::installed);

    release = false;
    model.removeMicrophone();
    EXPECT_EQ(model.microphone(), MicrophoneRow::working);
    EXPECT_TRUE(host->microphoneBusy());
    model.installMicrophone();
    release = true;
    ASSERT_TRUE(runUntil([&] { return finished.count() == 1; }));
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(model.microphone(), MicrophoneRow::notInstalled);
    EXPECT_EQ(host->microphoneStatus(), MicrophoneInstall::Status::notInstalled);
    EXPECT_FALSE(model.microphoneProblem());

    // A run the controller started for a viewer's request keeps the pane's buttons from a second one.
    release = false;
    host->runMicrophone(false);
    ASSERT_TRUE(runUntil([&] { return model.microphone() == MicrophoneRow::working; }));
    model.installMicrophone();
    release = true;
    ASSERT_TRUE(runUntil([&] { return !host->microphoneBusy() && model.microphone() == MicrophoneRow::installed; }));
    EXPECT_EQ(runs, 2);

    failure = "pkexec is missing";
    model.removeMicrophone();
    ASSERT_TRUE(runUntil([&] { return finished.count() == 2; }));
    EXPECT_EQ(model.microphone(), MicrophoneRow::installed);
    EXPECT_EQ(model.microphoneProblem(), "Duvo Microphone couldn\u2019t be removed.");
}

}  // namespace
}  // namespace duvo

namespace duvo {
namespace {

// "Needs Accessibility" turns the desktop's accessibility bus on, as the host's state watch
// then reads it.
TEST(SettingsBridge, AccessibilityTurnsTheBusOn) {
    test::application();
    const bool before = DesktopSession::accessibilityEnabled();
    ASSERT_TRUE(test::setAccessibilityBus(false));
    ASSERT_FALSE(DesktopSession::accessibilityEnabled());
    SettingsBridge bridge({}, "Studio");
    bridge.model().openAccessibility();
    EXPECT_TRUE(test::runUntil([] { return DesktopSession::accessibilityEnabled(); }));
    // The test environment's bus is left as the other tests found it.
    test::setAccessibilityBus(before);
}

}  // namespace
}  // namespace duvo
