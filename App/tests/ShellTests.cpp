#include "App/Shell/AppModel.h"
#include "App/Shell/DuvoServices.h"
#include "App/Shell/MenuBarIcon.h"
#include "App/Shell/PickerWindowDelegate.h"
#include "DuvoKit/Companions/WatchdogUnit.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>

namespace duvo::test {
namespace {

using Arguments = std::vector<std::string>;

TEST(AppOptions, ReadsTheFirstOccurrenceAndIgnoresAnOptionWithoutItsValue) {
    struct Row {
        const char* what;
        Arguments arguments;
        AppModel::LaunchOptions expected;
    };
    using OnConnect = AppModel::OnConnect;
    const std::vector<Row> rows = {
        {"nothing", {}, {}},
        {"--open takes 20 s by default", {"--open", "org.gnome.TextEditor"}, {.open = OnConnect{"org.gnome.TextEditor", 20}}},
        {"--open-seconds qualifies it", {"--open-seconds", "5", "--open", "a"}, {.open = OnConnect{"a", 5}}},
        {"a word is no number", {"--open", "a", "--open-seconds", "soon"}, {.open = OnConnect{"a", 20}}},
        {"a number with a tail is no number", {"--open", "a", "--open-seconds", "5s"}, {.open = OnConnect{"a", 20}}},
        {"--open-seconds alone does nothing", {"--open-seconds", "5"}, {}},
        {"--launch as the last argument is absent", {"--launch"}, {}},
        {"--launch shares the seconds", {"--launch", "b", "--open-seconds", "7.5"}, {.launch = OnConnect{"b", 7.5}}},
        {"the first occurrence counts", {"--open", "first", "--open", "second"}, {.open = OnConnect{"first", 20}}},
        {"--connect", {"--connect", "198.18.0.1"}, {.connect = "198.18.0.1"}},
        {"--connect last", {"--open", "a", "--connect"}, {.open = OnConnect{"a", 20}}},
        {"a value may look like an option", {"--connect", "--open", "x"}, {.open = OnConnect{"x", 20}, .connect = "--open"}},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(AppModel::launchOptions(row.arguments), row.expected) << row.what;
    }
    EXPECT_TRUE(AppModel::present("--picker", {"--settings", "--picker"}));
    EXPECT_FALSE(AppModel::present("--picker", {"--picker-x"}));
    EXPECT_EQ(AppModel::value("--settings", {"--settings"}), std::nullopt);
    EXPECT_EQ(AppModel::value("--settings", {"--settings", "sharing"}), "sharing");
    EXPECT_EQ(AppModel::value("--mic-probe", {"--render-ui", "--mic-probe"}), std::nullopt);
}

TEST(PickerWindowDelegate, SnapsTheWidthToWholeColumns) {
    struct Row {
        double proposed;
        PickerWindowDelegate::Snapped expected;
    };
    const std::vector<Row> rows = {
        {380, {380, 5}}, {300, {380, 5}}, {0, {380, 5}},   {415, {380, 5}},  {415.9, {380, 5}},
        {416, {452, 6}}, {450, {452, 6}}, {452, {452, 6}}, {524, {524, 7}}, {560, {596, 8}},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(PickerWindowDelegate::snapped(row.proposed), row.expected) << row.proposed;
    }
    PickerWindowDelegate delegate;
    int columns = 0;
    delegate.onColumns = [&](int count) { columns = count; };
    EXPECT_EQ(delegate.windowWillResize(450), 452);
    EXPECT_EQ(columns, 6);
}

class LoginItems : public ::testing::Test {
protected:
    void SetUp() override {
        folder = home() / ("login-items-" + std::to_string(++round));
        bundle = folder / "Duvo.app";
        std::filesystem::create_directories(bundle / "Contents" / "MacOS");
    }
    std::vector<DuvoServices::LoginItem> items() {
        return DuvoServices::loginItems(bundle, bundle / "Contents" / "MacOS" / "Duvo", folder / "config");
    }
    static std::string read(const std::filesystem::path& file) {
        std::ifstream in(file);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }
    std::vector<std::string> logged() {
        std::vector<std::string> lines;
        for (const auto& line : eventLogLines()) {
            if (line.find(" app: start at login") != std::string::npos || line.find(" app: watchdog") != std::string::npos)
                lines.push_back(line.substr(line.find(" app: ") + 6));
        }
        return lines;
    }

    static inline int round = 0;
    std::filesystem::path folder;
    std::filesystem::path bundle;
};

TEST_F(LoginItems, RegistersWhatIsMissingAndReportsEachStatus) {
    const auto before = logged().size();
    // A build without the watchdog: its unit is not found in the app and is not written.
    DuvoServices::registerItems(items());
    auto lines = logged();
    ASSERT_EQ(lines.size() - before, 3u);
    EXPECT_EQ(lines[before], "start at login: on");
    EXPECT_EQ(lines[before + 1].rfind("watchdog: couldn’t be registered: ", 0), 0u) << lines[before + 1];
    EXPECT_EQ(lines[before + 2], "watchdog: not found in the app");
    EXPECT_FALSE(std::filesystem::exists(items()[1].file));
    EXPECT_NE(read(items()[0].file).find("Exec=" + DuvoServices::desktopExec((bundle / "Contents/MacOS/Duvo").string())),
              std::string::npos);

    std::ofstream(bundle / "Contents" / "MacOS" / "DuvoWatchdog") << "#!/bin/sh\n";
    DuvoServices::registerItems(items());
    lines = logged();
    EXPECT_EQ(lines.back(), "watchdog: on");
    EXPECT_EQ(DuvoServices::status(items()[1]), DuvoServices::Status::enabled);
    EXPECT_TRUE(std::filesystem::is_symlink(*items()[1].enabledBy));
    // The unit the watchdog's rules are written for: it restarts nothing itself.
    EXPECT_EQ(read(items()[1].file), WatchdogUnit::text((bundle / "Contents/MacOS/DuvoWatchdog").string()));
}

TEST_F(LoginItems, LeavesAnEntryThePersonSwitchedOffAlone) {
    const auto entry = items()[0].file;
    std::filesystem::create_directories(entry.parent_path());
    for (const char* no : {"Hidden=true", "X-GNOME-Autostart-enabled=false"}) {
        SCOPED_TRACE(no);
        const std::string off = "[Desktop Entry]\nType=Application\nName=Duvo\nExec=/old/Duvo\n" + std::string(no) + "\n";
        std::ofstream(entry) << off;
        EXPECT_EQ(DuvoServices::status(items()[0]), DuvoServices::Status::declined);
        DuvoServices::registerItems({items()[0]});
        EXPECT_EQ(read(entry), off);
        EXPECT_EQ(logged().back(), "start at login: not registered");
    }
}

// Items written by a copy of Duvo at another path start this one after the next login.
TEST_F(LoginItems, ItemsOfAnotherCopyOfTheProgramAreWrittenAnew) {
    for (const auto& app : {bundle, folder / "Old.app"}) {
        std::filesystem::create_directories(app / "Contents" / "MacOS");
        std::ofstream(app / "Contents" / "MacOS" / "DuvoWatchdog") << "#!/bin/sh\n";
    }
    // Registered whole, link included, by the copy in Old.app.
    DuvoServices::registerItems(
        DuvoServices::loginItems(folder / "Old.app", folder / "Old.app/Contents/MacOS/Duvo", folder / "config"));
    for (const auto& item : items()) EXPECT_EQ(DuvoServices::status(item), DuvoServices::Status::notRegistered);
    DuvoServices::registerItems(items());
    for (const auto& item : items()) {
        EXPECT_EQ(read(item.file), item.contents);
        EXPECT_EQ(DuvoServices::status(item), DuvoServices::Status::enabled);
    }
}

TEST(LoginItemWords, FollowTheTable) {
    EXPECT_EQ(DuvoServices::word(DuvoServices::Status::enabled), "on");
    EXPECT_EQ(DuvoServices::word(DuvoServices::Status::notRegistered), "not registered");
    EXPECT_EQ(DuvoServices::word(DuvoServices::Status::notFound), "not found in the app");
}

TEST(LoginItemCommands, KeepAFolderWithBlanksQuotesAndPercentSignsOneArgument) {
    EXPECT_EQ(DuvoServices::desktopExec("/opt/My Apps/Duvo"), "\"/opt/My Apps/Duvo\"");
    EXPECT_EQ(DuvoServices::desktopExec("/opt/100%/a\"b$c"), "\"/opt/100%%/a\\\\\"b\\\\$c\"");
}

TEST(MenuBarIcon, ShowsTheWarningAsAnOrangeDotBesideTheGlyph) {
    for (const bool dark : {false, true}) {
        const auto plain = MenuBarIcon::image(false, dark);
        EXPECT_EQ(plain.size(), QSize(18, 18));
        const auto warning = MenuBarIcon::image(true, dark);
        EXPECT_EQ(warning.size(), QSize(21, 18));
        // The dot's middle, at the top right.
        EXPECT_EQ(warning.pixelColor(17, 3).rgb(), QColor(255, 149, 0).rgb());
        EXPECT_EQ(plain.pixelColor(10, 5).rgb(), dark ? QColor(Qt::white).rgb() : QColor(Qt::black).rgb());
    }
    EXPECT_EQ(MenuBarIcon::label(true), "Duvo, needs Screen Recording");
    EXPECT_EQ(MenuBarIcon::label(false), "Duvo");
}

}  // namespace
}  // namespace duvo::test
