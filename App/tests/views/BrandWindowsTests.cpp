#include "App/Shell/Windows.h"

#include "TestSupport.h"
#include "ViewsFixture.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>

#include <fstream>

namespace duvo {
namespace {

using test::item;

// The bundle's Info.plist with the given entries (raw plist XML between <dict> and </dict>).
std::filesystem::path bundleWith(const QTemporaryDir& folder, const std::string& entries) {
    const std::filesystem::path bundle(folder.path().toStdString());
    std::filesystem::create_directories(bundle / "Contents");
    std::ofstream(bundle / "Contents" / "Info.plist") << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
                                                    << entries << "</dict></plist>\n";
    return bundle;
}

// The line About shows, read from the application folder's Info.plist.
TEST(AboutVersion, LineFillsWhatIsMissing) {
    const std::vector<std::pair<std::string, QString>> cases = {
        {"<key>CFBundleShortVersionString</key><string>2.3</string><key>CFBundleVersion</key><string>417</string>",
         "Version 2.3 (417)"},
        {"<key>CFBundleVersion</key><string>417</string>", "Version 1.0 (417)"},
        {"<key>CFBundleShortVersionString</key><string>2.3</string>", "Version 2.3 (1)"},
        {"<key>CFBundleShortVersionString</key><integer>2</integer><key>CFBundleVersion</key><true/>", "Version 1.0 (1)"},
        {"", "Version 1.0 (1)"},
    };
    for (const auto& [entries, line] : cases) {
        QTemporaryDir folder;
        EXPECT_EQ(Windows::aboutVersion(bundleWith(folder, entries)), line) << entries;
    }
    QTemporaryDir empty;
    EXPECT_EQ(Windows::aboutVersion(empty.path().toStdString()), "Version 1.0 (1)");
}

// About offers the update check only where the application folder names a feed; elsewhere it
// says the updates are off, and no button promises a check that cannot run.
TEST(AboutView, OffersTheUpdateCheckOnlyWithAFeed) {
    const struct {
        std::string entries;
        bool on;
    } rows[] = {
        {"<key>SUFeedURL</key><string>https://updates.example/appcast.xml</string>", true},
        {"<key>SUFeedURL</key><string></string>", false},
        {"<key>CFBundleVersion</key><string>417</string>", false},
    };
    for (const auto& row : rows) {
        QTemporaryDir folder;
        const bool on = Windows::updatesOn(bundleWith(folder, row.entries));
        EXPECT_EQ(on, row.on) << row.entries;
        auto shown = test::show(QStringLiteral("qrc:/duvo/app/AboutView.qml"), {{"updatesOn", on}});
        ASSERT_TRUE(shown.view);
        // Only what is shown counts: the other of the two stays in the view, hidden.
        const auto showsOne = [&](const char* name) {
            const auto all = test::items(shown.view, name);
            return std::count_if(all.begin(), all.end(), [](QQuickItem* each) { return each->isVisible(); }) == 1;
        };
        EXPECT_EQ(showsOne("checkUpdatesButton"), row.on) << row.entries;
        EXPECT_EQ(showsOne("updatesOff"), !row.on) << row.entries;
    }
}

// Escape means "Later" and Return "Add a Mac…"; the buttons say the same.
TEST(WelcomeView, KeysAndButtonsSignal) {
    auto shown = test::show(QStringLiteral("qrc:/duvo/app/WelcomeView.qml"), {});
    ASSERT_TRUE(shown.view);
    EXPECT_EQ(shown.window->width(), 460);
    EXPECT_EQ(item(shown.view, "appIcon")->width(), 80);
    EXPECT_EQ(test::items(shown.view, "step").size(), 3u);
    test::SignalCounter later(shown.view, "later()");
    test::SignalCounter addMac(shown.view, "addMac()");
    test::press(*shown.window, Qt::Key_Escape);
    EXPECT_EQ(later.count, 1);
    EXPECT_EQ(addMac.count, 0);
    test::press(*shown.window, Qt::Key_Return);
    EXPECT_EQ(addMac.count, 1);
    test::click(item(shown.view, "laterButton"));
    test::click(item(shown.view, "addMacButton"));
    EXPECT_EQ(later.count, 2);
    EXPECT_EQ(addMac.count, 2);
}


TEST(AboutView, ShowsTheVersionItIsGiven) {
    auto shown = test::show(QStringLiteral("qrc:/duvo/app/AboutView.qml"), {{"version", QStringLiteral("Version 2.3 (417)")}});
    ASSERT_TRUE(shown.view);
    EXPECT_EQ(shown.window->width(), 380);
    EXPECT_EQ(test::item(shown.view, "appIcon")->width(), 96);
    EXPECT_EQ(test::item(shown.view, "appIcon")->property("status").toInt(), 1) << "the bundled icon loads";
    EXPECT_EQ(test::item(shown.view, "version")->property("text").toString(), QStringLiteral("Version 2.3 (417)"));
    test::SignalCounter check(shown.view, "checkUpdates()");
    test::click(test::item(shown.view, "checkUpdatesButton"));
    EXPECT_EQ(check.count, 1);
}

}  // namespace
}  // namespace duvo
