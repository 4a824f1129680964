#include "App/Shell/AppModel.h"
#include "App/Shell/DockCopies.h"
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
    const std::string off = "[Desktop Entry]\nType=Application\nName=Duvo\nExec=/old/Duvo\nHidden=true\n";
    std::ofstream(entry) << off;
    EXPECT_EQ(DuvoServices::status(items()[0]), DuvoServices::Status::declined);
    DuvoServices::registerItems({items()[0]});
    EXPECT_EQ(read(entry), off);
    EXPECT_EQ(logged().back(), "start at login: not registered");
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

// A Dock copy as the helper program reads it: its entry's lines, and the URL it would send.
class DockCopyEntries : public ::testing::Test {
protected:
    void SetUp() override {
        folder = home() / ("dock-copies-" + std::to_string(++round));
        std::filesystem::create_directories(folder);
        std::ofstream(program) << "#!/bin/sh\n";
    }
    DockCopies::Copy make(const std::string& app, const std::string& host) {
        auto made = DockCopies::make(app, "Text Editor", host, program, folder / "applications");
        if (const auto* problem = std::get_if<std::string>(&made)) ADD_FAILURE() << *problem;
        return std::get<DockCopies::Copy>(made);
    }
    static std::vector<std::string> entryLines(const DockCopies::Copy& copy) {
        std::ifstream in(copy.entry);
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }
    static std::string value(const DockCopies::Copy& copy, const std::string& key) {
        for (const auto& line : entryLines(copy)) {
            if (line.starts_with(key + "=")) return line.substr(key.size() + 1);
        }
        return {};
    }
    // The URL the copy sends when clicked, with the token its entry holds.
    static std::string clickURL(const DockCopies::Copy& copy, const std::string& app, const std::string& host) {
        return *DockApp::openURL(app, host, copy.helperID, value(copy, std::string(DockApp::tokenKey)));
    }

    static inline int round = 0;
    std::filesystem::path folder;
    std::filesystem::path program = home() / "duvo-app-helper";
};

TEST_F(DockCopyEntries, ACopysURLIsTakenWithItsOwnTokenOnly) {
    const auto copy = make("org.gnome.TextEditor", "Studio");
    EXPECT_EQ(copy.helperID, DockApp::helperID("org.gnome.TextEditor", "Studio"));
    EXPECT_EQ(copy.entry, folder / "applications" / (copy.helperID + ".desktop"));
    EXPECT_EQ(value(copy, "Exec"), DuvoServices::desktopExec(program.string()) + " " + copy.helperID);
    EXPECT_EQ(value(copy, "Name"), "Text Editor (Studio)");
    EXPECT_EQ(value(copy, std::string(DockApp::hostKey)), "Studio");
    EXPECT_EQ(value(copy, std::string(DockApp::appKey)), "org.gnome.TextEditor");
    EXPECT_EQ(value(copy, std::string(DockApp::tokenKey)).size(), 32u);
    EXPECT_EQ(std::filesystem::status(copy.entry).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

    const auto url = clickURL(copy, "org.gnome.TextEditor", "Studio");
    std::string refusal;
    EXPECT_EQ(DockCopies::check(url, &refusal), (DockApp::Request{"Studio", "org.gnome.TextEditor"})) << refusal;

    // Made again, the copy carries a new token and the old URL names nobody.
    const auto again = make("org.gnome.TextEditor", "Studio");
    EXPECT_FALSE(DockCopies::check(url, &refusal));
    EXPECT_EQ(refusal, "the token of " + copy.helperID + " does not match");
    EXPECT_TRUE(DockCopies::check(clickURL(again, "org.gnome.TextEditor", "Studio"), &refusal));
    // Another copy's token does not open this one.
    const auto other = make("org.gnome.Calculator", "Studio");
    EXPECT_FALSE(DockCopies::check(*DockApp::openURL("org.gnome.TextEditor", "Studio", copy.helperID,
                                                     value(other, std::string(DockApp::tokenKey))),
                                   &refusal));
}

TEST_F(DockCopyEntries, TextsFromTheOtherComputerStayValuesOfTheirKeys) {
    const auto copy = make("a\nExec=/bin/sh", " Studio\\n");
    const auto lines = entryLines(copy);
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [](const std::string& l) { return l.starts_with("Exec="); }), 1);
    EXPECT_EQ(value(copy, std::string(DockApp::appKey)), "a\\nExec=/bin/sh");
    EXPECT_EQ(value(copy, std::string(DockApp::hostKey)), "\\sStudio\\\\n");
}

TEST_F(DockCopyEntries, AFolderWithoutTheHelperMakesNoCopy) {
    const auto made = DockCopies::make("org.gnome.TextEditor", "Text Editor", "Studio", folder / "missing",
                                       folder / "applications");
    ASSERT_TRUE(std::holds_alternative<std::string>(made));
    EXPECT_EQ(std::get<std::string>(made), "Duvo's Dock helper is missing from this copy of Duvo.");
    EXPECT_FALSE(std::filesystem::exists(folder / "applications"));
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
