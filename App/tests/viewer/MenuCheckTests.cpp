/*
 * Runs the menu check against a simulated host and compares the results file it writes, and its
 * log line, with what the simulation was set to do. The simulation owns the clock, the menus, the
 * mute state and the window list. The check reaches them through a target of callbacks, and picks
 * come back through the menu owner's callbacks, which schedule later bars and windows on the same
 * clock. The check must therefore exist before a menu item is picked, and nothing happens until
 * the clock is run. The last tests call the dump, the title lookup and the pick recording
 * directly, without a run.
 */
#include "App/Viewer/SelfChecks/MenuCheck.h"

#include "App/Viewer/ViewerMenus.h"
#include "SelfCheckTesting.h"

#include <QAction>
#include <QMenu>

#include <gtest/gtest.h>

#include <filesystem>

namespace duvo {
namespace {

using test::CheckTime;

// The owner, the menu updates and the check's target all use this one id, so a bar sent after a
// pick reaches the menus the check is looking at.
const Uuid sessionID = *Uuid::parse("0A1B2C3D-0000-4000-8000-00000000A11C");

MenuEntry leaf(std::string title, bool enabled = true) {
    MenuEntry entry;
    entry.title = std::move(title);
    entry.enabled = enabled;
    return entry;
}

// The order matters because the host is told of an item by its index: with the ticked item
// present, "Greyed Item" is at 2, and without it at 1. The titles must match the strings compared
// in `owner()` and in the expectations.
MenuEntry fixtureMenu(bool withTicked = true) {
    MenuEntry menu = leaf("Fixture");
    std::vector<MenuEntry> items{leaf("Plain Item")};
    if (withTicked) items.push_back(leaf("Ticked Item"));
    items.push_back(leaf("Greyed Item", false));
    MenuEntry more = leaf("More");
    more.children = std::vector<MenuEntry>{leaf("Inner Item")};
    items.push_back(more);
    for (const char* title : {"Shortcut Item", "New Window", "Replace Window", "Window in 12 s"}) items.push_back(leaf(title));
    menu.children = items;
    return menu;
}

// The fixture's host as the check meets it: relayed menus on the test's clock, a pick answered
// by a new menu bar `barAfter` seconds later, windows that come as the fixture's items say.
struct FakeFixture {
    // Declared before `menus`, whose clock reads `time.now` through `this`. The callbacks below
    // also hold `this`, so a fixture has to stay where it was made for as long as they can run.
    CheckTime time;
    ViewerMenus menus{[this] { return time.now; }};
    test::ViewerLog log;
    // Empty until a run creates it. The pick and window callbacks use it without a test for null,
    // so it has to be set before the clock runs.
    std::shared_ptr<MenuCheck> check;
    std::vector<MenuEntry> bar{fixtureMenu()};
    double barAfter = 0.3;
    // One flag behind both sides: the menu's mute item writes it through the owner, and the check
    // reads it back through its target.
    bool muted = false;
    std::vector<std::pair<std::vector<std::int64_t>, std::string>> sent;
    std::vector<MenuCheck::Shown> windows{{"Duvo Fixture — Duvo Fixture · vm", 100, 80}};
    std::string key = "Duvo Fixture — Duvo Fixture · vm";
    // Seconds from a pick of "New Window" or "Replace Window" to its window going live.
    double windowAfter = 0.5;
    // Whether a pick acts in the application at all.
    bool picksAct = true;

    ViewerMenus::Owner owner() {
        ViewerMenus::Owner made;
        made.id = sessionID;
        made.pick = [this](const std::vector<std::int64_t>&, const std::string& title) {
            // Recorded before `picksAct` is looked at, so a pick counts as sent even when the
            // application ignores it.
            check->picked(title);
            if (!picksAct) return;
            time.after(barAfter, [this] {
                menus.update(sessionID, {}, {"com.fenwarik.duvo.fixture", bar});
                // Told after the menus are updated, so the new bar is already in place when the
                // check hears of it. The count is of top-level menus, here 1.
                check->arrived(bar.size());
            });
            if (title == "New Window") opens("Duvo Fixture — Second Test Window · vm", windowAfter, std::nullopt);
            if (title == "Replace Window") opens("Duvo Fixture — Third Test Window · vm", windowAfter, 1);
            // Half a second later than the title says, which still falls before the moment the
            // check looks.
            if (title == "Window in 12 s") opens("Duvo Fixture — Later Test Window · vm", 12.5, std::nullopt);
        };
        made.muted = [this] { return muted; };
        made.setMuted = [this](bool value) { muted = value; };
        return made;
    }

    // Brings a window to life `after` seconds from now. With `replacing`, the window at that index
    // gives way to one moved by 40 in both directions: 100, 80 becomes 140, 120. The index is
    // looked up when the time comes, not when the pick is made, and one past the end simply adds a
    // window.
    void opens(const std::string& title, double after, std::optional<std::size_t> replacing) {
        time.after(after, [this, title, replacing] {
            MenuCheck::Shown shown{title, 100, 80};
            if (replacing && *replacing < windows.size()) {
                // The old position has to be read before the erase on the next line removes it.
                shown = {title, windows[*replacing].left + 40, windows[*replacing].top + 40};
                windows.erase(windows.begin() + std::ptrdiff_t(*replacing));
            }
            windows.push_back(shown);
            // The key title and the list change before the check is told, so whatever it reads in
            // answer already includes the new window.
            key = title;
            check->wentLive(title);
        });
    }

    MenuCheck::Target target() {
        MenuCheck::Target made;
        made.menus = &menus;
        made.session = sessionID;
        made.app = MenuCheck::fixtureApp;
        made.focus = [this] {
            ViewerMenus::Owner shown = owner();
            menus.show(shown, {}, ViewerMenus::Bar{"com.fenwarik.duvo.fixture", bar});
        };
        made.active = [] { return true; };
        // Follows the window list, so it turns false once `closeAll` has emptied it.
        made.regular = [this] { return !windows.empty(); };
        // Only notes the call. Unlike a pick through the owner it brings no bar and no entry in
        // the picks, which is why the greyed item is missing from both counts.
        made.send = [this](const std::vector<std::int64_t>& path, const std::string& title) { sent.emplace_back(path, title); };
        made.muted = [this] { return muted; };
        made.windows = [this] { return windows; };
        made.keyTitle = [this]() -> std::optional<std::string> { return key; };
        made.closeAll = [this] { windows.clear(); };
        return made;
    }

    nlohmann::json run() {
        std::filesystem::create_directories(test::home() / "Library/Logs/Duvo");
        // Results of an earlier run would otherwise be read as this one's if the check wrote
        // nothing.
        std::filesystem::remove(test::home() / "Library/Logs/Duvo" / MenuCheck::resultsFile);
        check = std::make_shared<MenuCheck>(target(), time.clock());
        check->start();
        time.run();
        return test::results(MenuCheck::resultsFile);
    }
};

TEST(MenuCheck, AFixtureRunRecordsPicksBarsMuteWindowsAndTimesFromWhenSeen) {
    FakeFixture fixture;
    const auto file = fixture.run();
    ASSERT_TRUE(file.is_object());
    EXPECT_FALSE(file.contains("error")) << file["error"];
    EXPECT_FALSE(file.contains("calculator"));

    std::vector<std::string> titles;
    for (const auto& pick : file["picks"]) titles.push_back(pick["title"]);
    EXPECT_EQ(std::count(titles.begin(), titles.end(), "Plain Item"), 10);
    // The ten plain picks come first, so skipping ten leaves the other items in the order they
    // were picked, each once.
    const std::vector<std::string> others(titles.begin() + 10, titles.end());
    EXPECT_EQ(others, (std::vector<std::string>{"Ticked Item", "Inner Item", "Shortcut Item", "New Window",
                                                "Replace Window", "Window in 12 s"}));
    // No clock offset known: the host's time is this machine's wall clock.
    EXPECT_DOUBLE_EQ(file["picks"][0]["hostTime"].get<double>(), 1.7e9 + 100);
    EXPECT_EQ(file["clockRoundTrip"], -1);
    // The bar came 0.3 s after the pick.
    EXPECT_EQ(file["afterPick"]["menusAgain"], true);
    EXPECT_NEAR(file["afterPick"]["seconds"].get<double>(), 0.3, 1e-9);
    // Every pick brought a bar back before the count was taken.
    EXPECT_EQ(file["menuArrivals"], titles.size());

    // The greyed item went to the host past the menu, at its place in the "Fixture" menu.
    ASSERT_EQ(fixture.sent.size(), 1u);
    // Menu 0 of the bar, then item 2 in it, after "Plain Item" and "Ticked Item".
    EXPECT_EQ(fixture.sent[0].first, (std::vector<std::int64_t>{0, 2}));
    EXPECT_EQ(file["greyedEnabled"], false);
    EXPECT_EQ(file["mute"], (nlohmann::json{{"muted", true}, {"ticked", true}, {"unmuted", true}, {"unticked", true}}));
    ASSERT_EQ(file["windowItems"].size(), 7u);
    EXPECT_EQ(file["windowItems"][2]["title"], "Mute This Window");
    EXPECT_EQ(file["windowItems"][6]["separator"], true);

    // The new window went live 0.5 s after its pick; the 0.3 s pause after the wait is not in it.
    EXPECT_NEAR(file["newWindow"]["liveSeconds"].get<double>(), 0.5, 1e-9);
    EXPECT_EQ(file["newWindow"]["key"], true);
    EXPECT_EQ(file["replace"]["secondGone"], true);
    // The second window stood at 100, 80 and its replacement at 140, 120; the file holds the
    // difference.
    EXPECT_EQ(file["replace"]["moved"], nlohmann::json::array({40, 40}));
    EXPECT_NEAR(file["replace"]["liveSeconds"].get<double>(), 0.5, 1e-9);
    // The late window comes 12.5 s after its pick; the check looks at 15 s.
    EXPECT_EQ(file["later"]["came"], true);
    EXPECT_EQ(file["regularAfterClose"], false);
    EXPECT_TRUE(test::logged(fixture.log, "menu check: done")) << fixture.log.last();
}

TEST(MenuCheck, AFixtureWithoutTickedItemHasNoAfterPickAndAWindowThatCameLateIsNoReplacement) {
    FakeFixture fixture;
    fixture.bar = {fixtureMenu(false)};
    fixture.windowAfter = 3.5;
    const auto file = fixture.run();
    EXPECT_FALSE(file.contains("afterPick"));
    // At 3.5 s the window comes after the check has stopped waiting, and -1 stands for no time
    // seen. The key title is still the first window's at that point.
    EXPECT_EQ(file["newWindow"]["liveSeconds"], -1);
    EXPECT_EQ(file["newWindow"]["key"], false);
    // No second window by the time the steps look: no "replace" and no "later".
    EXPECT_FALSE(file.contains("replace"));
    EXPECT_FALSE(file.contains("later"));
}

// Picks that do nothing in the application bring no new menu bar and no window. The viewer
// records each pick as it sends it, so the picks alone cannot tell: the run between two
// machines also counts the presses in the host's log.
TEST(MenuCheck, PicksThatDoNothingBringNoBarAndNoWindow) {
    for (const bool act : {true, false}) {
        SCOPED_TRACE(act ? "picks act" : "picks do nothing");
        FakeFixture fixture;
        fixture.picksAct = act;
        const auto file = fixture.run();
        std::vector<std::string> titles;
        for (const auto& pick : file["picks"]) titles.push_back(pick["title"]);
        EXPECT_EQ(std::count(titles.begin(), titles.end(), "Plain Item"), 10);
        EXPECT_EQ(file["afterPick"]["menusAgain"], act);
        EXPECT_EQ(file["afterPick"]["seconds"].get<double>() >= 0, act);
        // Ten plain picks and six others make 16, one bar for each.
        EXPECT_EQ(file["menuArrivals"], act ? 16 : 0);
        EXPECT_EQ(file["newWindow"]["liveSeconds"].get<double>() >= 0, act);
        EXPECT_EQ(file.contains("replace"), act);
        EXPECT_EQ(file.contains("later"), act);
    }
}

struct ShowRow {
    std::optional<double> installedAt;  // seconds after the check began; none: never
    bool shown;
};

TEST(MenuCheck, MenusInstalledByTheThreeSecondLimitCountAndOtherwiseTheRunStopsWithWhatItSaw) {
    // The limit itself is included: 3.0 s still counts, 3.5 s does not. The last row never
    // installs any menus.
    for (const auto& [installedAt, shown] :
         std::vector<ShowRow>{{2.5, true}, {3.0, true}, {3.5, false}, {std::nullopt, false}}) {
        SCOPED_TRACE(installedAt.value_or(-1));
        FakeFixture fixture;
        auto target = fixture.target();
        target.app = "com.example.other";
        // The copy by name is there because a structured binding cannot be captured directly in
        // C++17.
        target.focus = [&fixture, installedAt = installedAt] {
            if (!installedAt) return;
            fixture.time.after(*installedAt, [&fixture] {
                fixture.menus.show(fixture.owner(), {}, ViewerMenus::Bar{"com.example.other", fixture.bar});
            });
        };
        std::filesystem::create_directories(test::home() / "Library/Logs/Duvo");
        // Stored in the fixture, not in a local, because the owner's pick callback reaches the
        // check through this member.
        fixture.check = std::make_shared<MenuCheck>(target, fixture.time.clock());
        fixture.check->start();
        fixture.time.run();
        const auto file = test::results(MenuCheck::resultsFile);
        if (shown) {
            EXPECT_FALSE(file.contains("error"));
            // Any other application gets the common steps only.
            for (const char* key : {"app", "clockRoundTrip", "showSeconds", "regular", "active", "bar", "whileHidden",
                                    "remoteWhileHidden", "showAgainSeconds", "icon", "picks", "menuArrivals",
                                    "regularAfterClose"}) {
                EXPECT_TRUE(file.contains(key)) << key;
            }
            // Together with the loop above this rules out any further key, such as "mute" or
            // "newWindow" from the fixture's own steps.
            EXPECT_EQ(file.size(), 13u);
        } else {
            const std::string error = "no menus in the bar within 3 s (Duvo active true, window key false, menus 0)";
            // The whole file is compared, so a stopped run holds just what it knew before waiting,
            // and the error.
            EXPECT_EQ(file, (nlohmann::json{{"app", "com.example.other"}, {"clockRoundTrip", -1}, {"error", error}}));
            EXPECT_TRUE(test::logged(fixture.log, "menu check: done: " + error)) << fixture.log.last();
        }
    }
}

TEST(MenuCheck, DumpsSeparatorsEmptySubmenusAndOnlyTheFourModifierBits) {
    QMenu menu;
    QAction* separator = menu.addSeparator();
    EXPECT_EQ(MenuCheck::dump(*separator), (nlohmann::json{{"separator", true}}));
    QMenu* empty = menu.addMenu(QStringLiteral("Recent"));
    // An empty submenu keeps an "items" array with nothing in it, while a plain action has no such
    // key at all; a reader can tell the two apart.
    EXPECT_EQ(MenuCheck::dump(*empty->menuAction())["items"], nlohmann::json::array());
    struct Row {
        QKeySequence key;
        const char* text;
        std::int64_t mask;
    };
    // Masks are sums of single bits: Meta gives 1048576, and Shift adds 131072 to make 1179648.
    // The keypad modifier adds nothing, so the third row stays at 1048576. Letters come out in
    // lower case, and no shortcut gives an empty text and 0.
    for (const auto& [key, text, mask] : std::vector<Row>{
             {QKeySequence(Qt::META | Qt::SHIFT | Qt::Key_K), "k", 1179648},
             {QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_F5), "F5", 262144 + 524288},
             {QKeySequence(QKeyCombination(Qt::MetaModifier | Qt::KeypadModifier, Qt::Key_5)), "5", 1048576},
             {QKeySequence(), "", 0}}) {
        SCOPED_TRACE(text);
        QAction* action = menu.addAction(QStringLiteral("Save && Close"));
        action->setShortcut(key);
        const auto dumped = MenuCheck::dump(*action);
        EXPECT_EQ(dumped["key"], text);
        EXPECT_EQ(dumped["mask"], mask);
        // Qt writes a literal ampersand as two, since a single one marks the mnemonic; the dump
        // undoes that.
        EXPECT_EQ(dumped["title"], "Save & Close");
        EXPECT_FALSE(dumped.contains("items"));
    }
}

TEST(MenuCheck, OfSeveralMatchingTitlesTheFirstInSortedOrderGivesTheTimeWhateverCameFirst) {
    const std::map<std::string, double> table{{"Notes — Second Test Window (2) · vm", 7}, {"Notes — Second Test Window · vm", 5},
                                              {"Mail — Inbox · vm", 1}};
    // The titles differ first where one has "(" and the other "·". The parenthesis sorts lower, so
    // the window marked (2) is met first and gives 7, although the other went live at 5. The text
    // searched for needs to be only a part of the title.
    EXPECT_EQ(MenuCheck::liveAt(table, "Second Test Window"), 7);
    EXPECT_EQ(MenuCheck::liveAt(table, "Third Test Window"), std::nullopt);
}

TEST(MenuCheck, APickCarriesTheHostClockThroughTheOffset) {
    CheckTime time;
    MenuCheck::Target target;
    target.offset = [] { return std::optional<double>(-2.5); };
    MenuCheck check(target, time.clock());
    check.picked("Plain Item");
    ASSERT_EQ(check.picks.size(), 1u);
    // The offset is added to the local wall clock: 1700000100 with -2.5 gives 1700000097.5. The
    // target has nothing but the offset set, so recording a pick must not need the other
    // callbacks.
    EXPECT_DOUBLE_EQ(check.picks[0]["hostTime"].get<double>(), 1.7e9 + 100 - 2.5);
}

}  // namespace
}  // namespace duvo
