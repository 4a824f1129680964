/*
 * Checks the application shell's decisions: how launch arguments are read, whether the display can
 * hold the program, how the picker's width snaps, what is written so that the program and its
 * watchdog start at login, and how the menu bar icon is drawn. Most tests are tables whose first
 * column names the row in a failure message. The login item tests work on real files in a folder
 * of their own and read the results back from disk and from the event log. That log is shared by
 * the whole process and only grows, so they look at its end or count from a remembered length.
 */
#include "App/Shell/AppModel.h"
#include "App/Shell/CommandLine.h"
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

// Each option is looked up on its own and takes whatever argument follows it. That is why a
// missing or unreadable number falls back to 20 seconds instead of discarding the option it
// belongs to.
TEST(AppOptions, ReadsTheFirstOccurrenceAndIgnoresAnOptionWithoutItsValue) {
    struct Row {
        const char* what;
        Arguments arguments;
        AppModel::LaunchOptions expected;
    };
    using OnConnect = AppModel::OnConnect;
    // In the last row the argument after --connect is --open, which becomes its value; --open is
    // still found by its own search and gets x.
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
    // An option matches only as a whole argument, so --picker-x does not count as --picker, and
    // its position does not matter.
    EXPECT_TRUE(AppModel::present("--picker", {"--settings", "--picker"}));
    EXPECT_FALSE(AppModel::present("--picker", {"--picker-x"}));
    // An option at the very end has no value, which is told apart from an empty one by the missing
    // optional.
    EXPECT_EQ(AppModel::value("--settings", {"--settings"}), std::nullopt);
    EXPECT_EQ(AppModel::value("--settings", {"--settings", "sharing"}), "sharing");
    EXPECT_EQ(AppModel::value("--mic-probe", {"--render-ui", "--mic-probe"}), std::nullopt);
}

// Duvo's windows are X11 windows: without an X server that answers it says so in one sentence
// rather than let Qt abort; pictures drawn off screen need none. A Wayland session is told by
// its display or its session type.
TEST(CommandLine, ADisplayThatCannotHoldDuvoIsNamedInOneSentence) {
    using Display = CommandLine::Display;
    struct Row {
        const char* what;
        Display display;
        bool problem;
        bool wayland;
    };
    // The five values are the platform asked of Qt, the X display, the Wayland display, the
    // session type and whether the X server answered.
    const std::vector<Row> rows = {
        {"X answers", {"", ":0", "", "x11", true}, false, false},
        {"no display at all", {"", "", "", "", false}, true, false},
        {"DISPLAY names no server", {"", ":99", "", "", false}, true, false},
        {"xcb asked for, no server", {"xcb", "", "", "", false}, true, false},
        {"off screen needs none", {"offscreen", "", "", "", false}, false, false},
        {"Wayland with Xwayland", {"", ":0", "wayland-0", "wayland", true}, false, true},
        {"Wayland without Xwayland", {"", "", "wayland-0", "", false}, true, true},
        {"a Wayland session told by its type", {"", ":1", "", "wayland", true}, false, true},
    };
    for (const auto& row : rows) {
        // The two answers are independent: Wayland with Xwayland is a Wayland session without a
        // problem, and Wayland without it is both.
        const auto problem = CommandLine::displayProblem(row.display);
        EXPECT_EQ(problem.has_value(), row.problem) << row.what;
        if (problem) {
            EXPECT_TRUE(problem->starts_with("Duvo needs an X11 display")) << *problem;
            // Counts line breaks, so that the message stays one line.
            EXPECT_EQ(std::count(problem->begin(), problem->end(), '\n'), 0) << *problem;
        }
        EXPECT_EQ(CommandLine::waylandSession(row.display), row.wayland) << row.what;
    }
}

// Widths are 20 plus 72 for each column, with at least five columns: 380 is five, 452 six, 524
// seven. The nearest whole column wins and a tie goes up, so 415.9 stays at 380 while 416, exactly
// half a step further, becomes 452, and 560 becomes 596.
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
    // One resize both returns the width to use and reports the column count: 450 gives 452 and six
    // columns.
    delegate.onColumns = [&](int count) { columns = count; };
    EXPECT_EQ(delegate.windowWillResize(450), 452);
    EXPECT_EQ(columns, 6);
}

class LoginItems : public ::testing::Test {
protected:
    void SetUp() override {
        // The counter gives every test its own folder, so no entry or link of an earlier test can
        // make an item look registered.
        folder = home() / ("login-items-" + std::to_string(++round));
        bundle = folder / "Duvo.app";
        // Only the folders exist at first, with neither the program nor the watchdog in them;
        // tests that need the watchdog put it there.
        std::filesystem::create_directories(bundle / "Contents" / "MacOS");
    }
    std::vector<DuvoServices::LoginItem> items() {
        // The first item is the start at login, the second the watchdog's unit; the tests rely on
        // that order. The list is built afresh on each call, for the same paths.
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
            // Keeps what follows the category: a line ending in \" app: watchdog: on\" becomes
            // \"watchdog: on\", the marker being six characters long.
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
    // Lines of earlier tests are still in the log, so new ones are counted from here.
    const auto before = logged().size();
    // A build without the watchdog: its unit is not found in the app and is not written.
    DuvoServices::registerItems(items());
    auto lines = logged();
    // One line for the start at login and two for the watchdog, first why it failed and then its
    // status.
    ASSERT_EQ(lines.size() - before, 3u);
    EXPECT_EQ(lines[before], "start at login: on");
    // Only the beginning is compared; the reason behind it is left open.
    EXPECT_EQ(lines[before + 1].rfind("watchdog: couldn’t be registered: ", 0), 0u) << lines[before + 1];
    EXPECT_EQ(lines[before + 2], "watchdog: not found in the app");
    EXPECT_FALSE(std::filesystem::exists(items()[1].file));
    EXPECT_NE(read(items()[0].file).find("Exec=" + DuvoServices::desktopExec((bundle / "Contents/MacOS/Duvo").string())),
              std::string::npos);

    // The same call is simply repeated once the file is there: registering is meant to be run at
    // every start and to fill in what is missing.
    std::ofstream(bundle / "Contents" / "MacOS" / "DuvoWatchdog") << "#!/bin/sh\n";
    DuvoServices::registerItems(items());
    lines = logged();
    EXPECT_EQ(lines.back(), "watchdog: on");
    EXPECT_EQ(DuvoServices::status(items()[1]), DuvoServices::Status::enabled);
    // The unit is enabled by a link apart from the unit file, so both have to be there.
    EXPECT_TRUE(std::filesystem::is_symlink(*items()[1].enabledBy));
    // The unit the watchdog's rules are written for: it restarts nothing itself.
    EXPECT_EQ(read(items()[1].file), WatchdogUnit::text((bundle / "Contents/MacOS/DuvoWatchdog").string()));
}

TEST_F(LoginItems, LeavesAnEntryThePersonSwitchedOffAlone) {
    const auto entry = items()[0].file;
    std::filesystem::create_directories(entry.parent_path());
    // Either key switches an autostart entry off, and each must be respected on its own.
    for (const char* no : {"Hidden=true", "X-GNOME-Autostart-enabled=false"}) {
        SCOPED_TRACE(no);
        // The entry also names an old path, which would otherwise be a reason to write it anew;
        // the person's choice has to win over that.
        const std::string off = "[Desktop Entry]\nType=Application\nName=Duvo\nExec=/old/Duvo\n" + std::string(no) + "\n";
        std::ofstream(entry) << off;
        EXPECT_EQ(DuvoServices::status(items()[0]), DuvoServices::Status::declined);
        DuvoServices::registerItems({items()[0]});
        // Compared as a whole, so that not even the outdated path is touched.
        EXPECT_EQ(read(entry), off);
        // In the log a declined entry reads the same as one that was never registered; only the
        // status tells them apart.
        EXPECT_EQ(logged().back(), "start at login: not registered");
    }
}

// Items written by a copy of Duvo at another path start this one after the next login.
TEST_F(LoginItems, ItemsOfAnotherCopyOfTheProgramAreWrittenAnew) {
    // Both copies get a watchdog, so that a missing file cannot be the reason for any status
    // below.
    for (const auto& app : {bundle, folder / "Old.app"}) {
        std::filesystem::create_directories(app / "Contents" / "MacOS");
        std::ofstream(app / "Contents" / "MacOS" / "DuvoWatchdog") << "#!/bin/sh\n";
    }
    // Registered whole, link included, by the copy in Old.app.
    DuvoServices::registerItems(
        DuvoServices::loginItems(folder / "Old.app", folder / "Old.app/Contents/MacOS/Duvo", folder / "config"));
    // The files and the link exist, but they name the program in Old.app, so for this copy they do
    // not count as registered.
    for (const auto& item : items()) EXPECT_EQ(DuvoServices::status(item), DuvoServices::Status::notRegistered);
    DuvoServices::registerItems(items());
    for (const auto& item : items()) {
        EXPECT_EQ(read(item.file), item.contents);
        EXPECT_EQ(DuvoServices::status(item), DuvoServices::Status::enabled);
    }
}

// The watchdog runs from Duvo's start on, each start: a unit just written (the first start, or
// after the application folder moved) is read anew, enabled and restarted, so a watchdog of
// the old place gives way at once; one registered before is started, which leaves a running
// one alone and starts a stopped or failed one. A manager that cannot is named in the log;
// where no manager runs at all (no socket of its own), none is asked.
TEST_F(LoginItems, EachStartHasTheUsersServiceManagerRunTheWatchdog) {
    for (const auto& app : {bundle, folder / "Old.app"}) {
        std::filesystem::create_directories(app / "Contents" / "MacOS");
        std::ofstream(app / "Contents" / "MacOS" / "DuvoWatchdog") << "#!/bin/sh\n";
    }
    // This folder goes to the front of PATH, so a systemctl put here is found before any real one.
    const auto tools = folder / "tools";
    const auto calls = folder / "systemctl-calls";
    std::filesystem::create_directories(tools);
    // Copied into a string, since the pointer from getenv may no longer be valid once setenv has
    // changed the variable.
    const std::string path = std::getenv("PATH");
    ::setenv("PATH", (tools.string() + ":" + path).c_str(), 1);
    const char* runtimeBefore = std::getenv("XDG_RUNTIME_DIR");
    const std::string runtime = runtimeBefore ? runtimeBefore : "";
    // An ordinary empty file at this path is enough for the test to stand for a running manager.
    const auto managerSocket = folder / "runtime" / "systemd" / "private";
    std::filesystem::create_directories(managerSocket.parent_path());
    ::setenv("XDG_RUNTIME_DIR", (folder / "runtime").c_str(), 1);
    const std::string unit = "com.fenwarik.duvo.watchdog.service";
    // The order matters: the manager must read the new unit before it can enable it, and a
    // restart, unlike a start, also replaces a watchdog that is already running.
    const std::vector<std::string> afresh = {"--user daemon-reload", "--user enable " + unit, "--user restart " + unit};
    enum class Before { nothing, thisFolder, oldFolder };
    const struct {
        const char* what;
        // What an earlier start left behind: nothing, items of this folder, or items that still
        // name Old.app.
        Before before;
        std::string fails;  // the subcommand the stand-in fails
        // The exact calls expected, in order; a failed call ends the sequence, so nothing follows
        // a failed enable.
        std::vector<std::string> calls;
        std::string logged;
    } rows[] = {
        {"the first start", Before::nothing, "", afresh, "watchdog: started"},
        {"a later start", Before::thisFolder, "", {"--user start " + unit}, "watchdog: started"},
        {"after the folder moved", Before::oldFolder, "", afresh, "watchdog: started"},
        {"a manager that cannot", Before::nothing, "enable", {"--user daemon-reload", "--user enable " + unit},
         "watchdog: couldn’t be started: Failed to connect to bus"},
        {"a manager that cannot, a later start", Before::thisFolder, "start", {"--user start " + unit},
         "watchdog: couldn’t be started: Failed to connect to bus"},
        {"no manager", Before::nothing, "", {}, "watchdog: on"},
        {"no manager, a later start", Before::thisFolder, "", {}, "watchdog: on"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        // Without this, the items of the previous row would turn a first start into a later one.
        std::filesystem::remove_all(folder / "config");
        // Put back for every row, as the rows without a manager remove it.
        std::ofstream{managerSocket};
        // At first a manager that accepts everything and records nothing, for the earlier start.
        // Writing the file again further down keeps the permission to execute it.
        std::ofstream(tools / "systemctl") << "#!/bin/sh\n";
        std::filesystem::permissions(tools / "systemctl", std::filesystem::perms::owner_all);
        // Registered by an earlier start, whose manager calls have all ended.
        const auto earlier = [&](const std::vector<DuvoServices::LoginItem>& registered) {
            // The search starts behind the lines already there, or a \"started\" from a previous
            // row would end the wait too soon.
            const auto before = logged().size();
            DuvoServices::registerItems(registered);
            ASSERT_TRUE(runUntil([&] {
                const auto lines = logged();
                return std::find(lines.begin() + static_cast<std::ptrdiff_t>(before), lines.end(), "watchdog: started") !=
                       lines.end();
            }));
        };
        if (row.before == Before::thisFolder) earlier(items());
        if (row.before == Before::oldFolder)
            earlier(DuvoServices::loginItems(folder / "Old.app", folder / "Old.app/Contents/MacOS/Duvo", folder / "config"));
        // Drops the previous row's record, so the list below holds this start's calls only.
        std::filesystem::remove(calls);
        // Removed only now, because the earlier start above needs a manager to report that the
        // watchdog was started.
        if (std::string_view(row.what).starts_with("no manager")) std::filesystem::remove(managerSocket);
        // Each call appends its arguments as one line. The first argument is --user, so the second
        // is the subcommand; if it is the one to fail, the script prints the message and exits
        // with 1. With enable failing, daemon-reload passes, enable is recorded and refused, and
        // restart is never asked for. Without a failure the pattern is \"none\", which no
        // subcommand matches.
        std::ofstream(tools / "systemctl") << "#!/bin/sh\necho \"$*\" >> '" << calls.string() << "'\ncase \"$2\" in "
                                           << (row.fails.empty() ? "none" : row.fails)
                                           << ") echo 'Failed to connect to bus'; exit 1;; esac\n";
        const auto before = logged().size();
        DuvoServices::registerItems(items());
        // The manager's outcome may be logged after registering has returned, so the line is
        // waited for; by then the calls it reports have been recorded.
        EXPECT_TRUE(runUntil([&] {
            const auto lines = logged();
            return std::find(lines.begin() + static_cast<std::ptrdiff_t>(before), lines.end(), row.logged) != lines.end();
        })) << row.logged;
        EXPECT_EQ(fileLines(calls), row.calls);
    }
    ::setenv("PATH", path.c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
}

// Duvo's menu entry starts this program with the URL it is handed, and is the handler of the
// launcher copies' URLs, with Duvo's icon beside it.
TEST_F(LoginItems, TheMenuEntryHandlesDuvoAppURLs) {
    const auto program = bundle / "Contents" / "MacOS" / "Duvo";
    const auto entry = DuvoServices::menuEntry(program, folder / "data");
    DuvoServices::registerItems({entry});
    // Registering wrote the entry itself; this step adds the icon and makes the entry the scheme's
    // default handler.
    DuvoServices::claimScheme(entry, folder / "config", folder / "data", "<svg/>");
    EXPECT_EQ(read(folder / "data/applications/com.fenwarik.duvo.desktop"), entry.contents);
    // The line breaks on both sides make this a match of the whole line. The launcher replaces %u
    // with the URL, so it must stand outside the quoting, where its percent sign is not doubled.
    EXPECT_NE(entry.contents.find("\nExec=" + DuvoServices::desktopExec(program.string()) + " %u\n"), std::string::npos);
    EXPECT_NE(entry.contents.find("\nMimeType=x-scheme-handler/duvo-app;\n"), std::string::npos);
    EXPECT_NE(entry.contents.find("\nIcon=com.fenwarik.duvo\n"), std::string::npos);
    // The configuration folder is new, so the list holds nothing but this section.
    EXPECT_EQ(read(folder / "config/mimeapps.list"),
              "[Default Applications]\nx-scheme-handler/duvo-app=com.fenwarik.duvo.desktop\n");
    EXPECT_EQ(read(folder / "data/icons/hicolor/scalable/apps/com.fenwarik.duvo.svg"), "<svg/>");
}

TEST(MimeappsList, NamesTheDefaultHandlerAndKeepsTheRest) {
    const std::string ours = "x-scheme-handler/duvo-app=com.fenwarik.duvo.desktop\n";
    // An existing handler is replaced where it stands, and a missing one is added at the end of
    // its section, before the blank line. Only the default section counts: the same key under the
    // added associations stays as it is, and a new section is appended after a blank line.
    const struct {
        const char* what;
        std::string before;
        std::string after;
    } rows[] = {
        {"none yet", "", "[Default Applications]\n" + ours},
        {"another handler", "[Default Applications]\nx-scheme-handler/duvo-app=recorder.desktop\ntext/plain=a.desktop\n",
         "[Default Applications]\n" + ours + "text/plain=a.desktop\n"},
        {"a section with other keys, then another section",
         "[Default Applications]\ntext/plain=a.desktop\n\n[Added Associations]\ntext/html=b.desktop\n",
         "[Default Applications]\ntext/plain=a.desktop\n" + ours + "\n[Added Associations]\ntext/html=b.desktop\n"},
        {"the key only in another section", "[Added Associations]\nx-scheme-handler/duvo-app=b.desktop\n",
         "[Added Associations]\nx-scheme-handler/duvo-app=b.desktop\n\n[Default Applications]\n" + ours},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(DuvoServices::withDefault(row.before, "x-scheme-handler/duvo-app", "com.fenwarik.duvo.desktop"),
                  row.after)
            << row.what;
    }
}

TEST(LoginItemWords, FollowTheTable) {
    EXPECT_EQ(DuvoServices::word(DuvoServices::Status::enabled), "on");
    EXPECT_EQ(DuvoServices::word(DuvoServices::Status::notRegistered), "not registered");
    EXPECT_EQ(DuvoServices::word(DuvoServices::Status::notFound), "not found in the app");
}

TEST(LoginItemCommands, KeepAFolderWithBlanksQuotesAndPercentSignsOneArgument) {
    // The quotes keep the blank from splitting the path into two arguments.
    EXPECT_EQ(DuvoServices::desktopExec("/opt/My Apps/Duvo"), "\"/opt/My Apps/Duvo\"");
    // Percent signs are doubled because a single one starts a field code. A quote or dollar sign
    // gets two backslashes: the desktop file's string rules take one away, and the other is left
    // for the quoting of the command.
    EXPECT_EQ(DuvoServices::desktopExec("/opt/100%/a\"b$c"), "\"/opt/100%%/a\\\\\"b\\\\$c\"");
}

TEST(MenuBarIcon, ShowsTheWarningAsAnOrangeDotBesideTheGlyph) {
    for (const bool dark : {false, true}) {
        const auto plain = MenuBarIcon::image(false, dark);
        // The dot gets room of its own: the image grows from 18 to 21 wide and keeps its height.
        EXPECT_EQ(plain.size(), QSize(18, 18));
        const auto warning = MenuBarIcon::image(true, dark);
        EXPECT_EQ(warning.size(), QSize(21, 18));
        // The dot's middle, at the top right.
        EXPECT_EQ(warning.pixelColor(17, 3).rgb(), QColor(255, 149, 0).rgb());
        // A point inside the glyph, white on a dark bar and black on a light one. Only the colour
        // is compared, as rgb() leaves out transparency.
        EXPECT_EQ(plain.pixelColor(10, 5).rgb(), dark ? QColor(Qt::white).rgb() : QColor(Qt::black).rgb());
    }
    EXPECT_EQ(MenuBarIcon::label(true), "Duvo, needs Screen Recording");
    EXPECT_EQ(MenuBarIcon::label(false), "Duvo");
}

}  // namespace
}  // namespace duvo::test
