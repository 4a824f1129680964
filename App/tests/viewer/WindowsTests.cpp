#include "App/Settings/SettingsModel.h"
#include "App/Shell/AppModel.h"
#include "App/Shell/Windows.h"
#include "DuvoPlatform/Support/EventLog.h"

#include "TestSupport.h"

#include <QFile>
#include <QGuiApplication>
#include <QScreen>
#include <QQuickItem>
#include <QQuickView>
#include <QTemporaryDir>
#include <QSettings>

#include <gtest/gtest.h>

namespace duvo::test {
namespace {

using namespace std::chrono_literals;

// The application's windows over a model that has not started: no controllers.
class WindowsTest : public ::testing::Test {
protected:
    void SetUp() override {
        QSettings().remove("DuvoPicker");
        windows.onWatchWindows = [this](bool on) { watches.push_back(on); };
    }

    AppModel model{{}};
    Windows windows{model};
    std::vector<bool> watches;
};

TEST_F(WindowsTest, ThePickerWaitsForItsBridgeThenSnapsToColumnsAndRemembersItsFrame) {
    windows.showPicker();
    EXPECT_EQ(windows.window(Windows::Kind::picker), nullptr);

    windows.setBridgeStarted();
    windows.showPicker();
    auto* picker = windows.window(Windows::Kind::picker);
    ASSERT_NE(picker, nullptr);
    ASSERT_TRUE(runUntil([&] { return picker->isExposed(); }));
    EXPECT_EQ(picker->size(), QSize(380, 620));
    EXPECT_EQ(picker->title(), "Windows");

    picker->resize(450, 620);
    ASSERT_TRUE(runUntil([&] { return picker->width() == 452; })) << picker->width();
    EXPECT_EQ(windows.pickerColumns(), 6);
    picker->resize(400, 620);
    ASSERT_TRUE(runUntil([&] { return picker->width() == 380; })) << picker->width();
    EXPECT_EQ(windows.pickerColumns(), 5);
    EXPECT_EQ(QSettings().value("DuvoPicker").toRect().size(), QSize(380, 620));
}

TEST_F(WindowsTest, APickerTallerThanTheScreenOpensWhollyOnIt) {
    // As at twice the pixels per point, where the screen has half the points: a frame taller
    // than the screen's free area, its top above the screen.
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    QSettings().setValue("DuvoPicker", QRect(area.left() - 40, area.top() - 300, 380, area.height() + 600));
    windows.setBridgeStarted();
    windows.showPicker();
    auto* picker = windows.window(Windows::Kind::picker);
    ASSERT_NE(picker, nullptr);
    ASSERT_TRUE(runUntil([&] { return picker->isExposed(); }));
    EXPECT_TRUE(area.contains(picker->geometry())) << "the picker at " << picker->x() << "," << picker->y() << " "
                                                   << picker->width() << "×" << picker->height();
}

TEST_F(WindowsTest, ThePickerWatchesFromItsShowUntilItIsClosedEvenWhenMinimised) {
    windows.setBridgeStarted();
    windows.showPicker();
    auto* picker = windows.window(Windows::Kind::picker);
    ASSERT_TRUE(runUntil([&] { return picker->isExposed(); }));
    EXPECT_TRUE(windows.watching());

    // Minimised, it still holds its watch; shown again, it adds none.
    picker->showMinimized();
    runFor(200ms);
    windows.showPicker();
    EXPECT_EQ(watches, std::vector<bool>{true});

    picker->close();
    ASSERT_TRUE(runUntil([&] { return !windows.watching(); }));
    EXPECT_EQ(watches, (std::vector<bool>{true, false}));
    // Closing only hides: the same window comes back with a new watch.
    windows.showPicker();
    EXPECT_EQ(windows.window(Windows::Kind::picker), picker);
    EXPECT_EQ(watches, (std::vector<bool>{true, false, true}));
}

TEST_F(WindowsTest, WindowsWithoutTheirPrerequisitesAreNotMadeAndTheOthersAreMadeOnce) {
    // No viewer before start: no Add a Mac and no first-run check.
    windows.showAddMac();
    windows.showWelcomeIfNew();
    EXPECT_EQ(windows.window(Windows::Kind::addMac), nullptr);
    EXPECT_EQ(windows.window(Windows::Kind::welcome), nullptr);

    windows.showAbout();
    auto* about = windows.window(Windows::Kind::about);
    ASSERT_NE(about, nullptr);
    EXPECT_EQ(about->title(), "About Duvo");
    about->close();
    windows.showAbout();
    EXPECT_EQ(windows.window(Windows::Kind::about), about);
    EXPECT_TRUE(about->isVisible());

    windows.showSettings(Windows::SettingsTab::sharing);
    auto* settings = windows.window(Windows::Kind::settings);
    ASSERT_NE(settings, nullptr);
    EXPECT_EQ(settings->width(), Windows::settingsWidth);
}

// The settings window shows the Sharing pane over the model it is given; "--settings-shot"
// writes it, hides it, and says the microphone panel isn't listed when there are no panels.
TEST_F(WindowsTest, SettingsShotWritesTheSharingPane) {
    QSettings().remove("DuvoSharingSettings");
    QSettings().remove("DuvoSettingsSharingHeight");
    SettingsModel pane;
    int prepared = 0;
    windows.prepareSettings = [&](QQmlEngine& engine) -> QObject* {
        ++prepared;
        pane.installIcons(engine);
        return &pane;
    };
    std::vector<std::string> lines;
    EventLog::setObserver([&](std::string_view category, std::string_view message) {
        if (category == "app") lines.emplace_back(message);
    });
    QTemporaryDir folder;
    bool done = false;
    windows.shootSettings(folder.filePath("shots"), nullptr, [&] { done = true; }, 300);
    ASSERT_TRUE(runUntil([&] { return done; }));
    EventLog::setObserver({});
    auto* settings = windows.window(Windows::Kind::settings);
    ASSERT_NE(settings, nullptr);
    EXPECT_EQ(settings->rootObject()->property("model").value<QObject*>(), &pane);
    EXPECT_EQ(settings->rootObject()->objectName(), "sharingSettings");
    EXPECT_TRUE(QFile::exists(folder.filePath("shots/settings-sharing.png")));
    EXPECT_FALSE(settings->isVisible());
    EXPECT_EQ(lines, (std::vector<std::string>{"Settings shown", "settings-sharing.png: 520\u00D7780 pt",
                                               "microphone-panel.png: the window isn't listed"}));
    windows.showSettings(std::nullopt);
    EXPECT_EQ(prepared, 1);
}

}  // namespace
}  // namespace duvo::test
