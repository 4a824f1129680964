#include "App/Shell/BrandWindows.h"
#include "DuvoPlatform/Support/BundleInfo.h"

#include "TestSupport.h"
#include "ViewsFixture.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fstream>

namespace duvo {
namespace {

using test::item;

// The bundle's Info.plist with the given entries (raw plist XML between <dict> and </dict>).
std::optional<BundleInfo> bundleWith(const QTemporaryDir& folder, const std::string& entries) {
    const std::filesystem::path contents = std::filesystem::path(folder.path().toStdString()) / "Contents";
    std::filesystem::create_directories(contents);
    std::ofstream(contents / "Info.plist") << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
                                          << entries << "</dict></plist>\n";
    return BundleInfo::read(folder.path().toStdString());
}

TEST(BrandWindows, VersionLineFillsWhatIsMissing) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"<key>CFBundleShortVersionString</key><string>2.3</string><key>CFBundleVersion</key><string>417</string>",
         "Version 2.3 (417)"},
        {"<key>CFBundleVersion</key><string>417</string>", "Version 1.0 (417)"},
        {"<key>CFBundleShortVersionString</key><string>2.3</string>", "Version 2.3 (1)"},
        {"<key>CFBundleShortVersionString</key><integer>2</integer><key>CFBundleVersion</key><true/>", "Version 1.0 (1)"},
        {"", "Version 1.0 (1)"},
    };
    for (const auto& [entries, line] : cases) {
        QTemporaryDir folder;
        auto info = bundleWith(folder, entries);
        ASSERT_TRUE(info) << entries;
        EXPECT_EQ(BrandWindows::version(info), line) << entries;
    }
    EXPECT_EQ(BrandWindows::version(std::nullopt), "Version 1.0 (1)");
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
