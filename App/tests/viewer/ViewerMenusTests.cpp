/*
 * Checks how ViewerMenus turns a remote application's menu tree into Qt menus and how it reports
 * back. The fixture plays the session: show() installs its owner, update() feeds it a newer bar,
 * and hide() takes the menus away. Triggered items come back through the owner's pick callback,
 * and asks for fresh menus through its request callback. Time is the fixture's own number, so
 * pacing is tested without waiting. Only the keyboard focus test needs real windows.
 */
#include "App/Viewer/ViewerMenus.h"

#include "TestSupport.h"
#include "ViewerFixtures.h"

#include <QAction>
#include <QGuiApplication>
#include <QMenu>
#include <QPointer>
#include <QWindow>

#include <gtest/gtest.h>

#include <algorithm>

namespace duvo {
namespace {

const Uuid ownerID = *Uuid::parse("0A1B2C3D-0000-4000-8000-000000000007");

MenuEntry leaf(std::string title) {
    MenuEntry entry;
    entry.title = std::move(title);
    return entry;
}

// A leaf becomes a submenu by gaining children, and nesting these calls builds a whole bar.
MenuEntry menu(std::string title, std::vector<MenuEntry> children) {
    MenuEntry entry = leaf(std::move(title));
    entry.children = std::move(children);
    return entry;
}

// Menus on a fake clock with one owner whose requests and picks are counted.
struct MenusFixture {
    // The clock lambda reads this field through the fixture's address, so a test moves time by
    // adding to it, and the fixture must stay where it was built.
    double now = 100;
    ViewerMenus menus{[this] { return now; }};
    test::ViewerLog log;
    int requests = 0;
    // One entry for each pick: the indexes from the bar down to the item, then the title handed
    // over with them.
    std::vector<std::pair<std::vector<std::int64_t>, std::string>> picks;
    ViewerMenus::App app{"Studio", "com.example.notes", MacAccent::palette[3]};

    // The callbacks hold the fixture's address, so owners made here must not be called after it is
    // gone. The status is fixed text, which the first window item is later compared with.
    ViewerMenus::Owner owner() {
        ViewerMenus::Owner made;
        made.id = ownerID;
        made.request = [this] { requests += 1; };
        made.pick = [this](const std::vector<std::int64_t>& path, const std::string& title) { picks.emplace_back(path, title); };
        made.status = [] { return ViewerMenus::Status{"Studio · 12 ms", QColor(Qt::blue), false}; };
        return made;
    }

    std::vector<QAction*> top() const { return menus.remoteItems(); }
};

TEST(ViewerMenus, RefreshesFillInPlace) {
    MenusFixture fixture;
    ViewerMenus::Bar bar{"com.example.notes", {menu("File", {leaf("New"), MenuEntry::separatorEntry(), leaf("Open")}),
                                               menu("Edit", {leaf("Copy")})}};
    fixture.menus.show(fixture.owner(), fixture.app, bar);
    ASSERT_TRUE(fixture.menus.isShowing(ownerID));
    ASSERT_EQ(fixture.top().size(), 2u);
    QMenu* file = fixture.top()[0]->menu<QMenu*>();
    ASSERT_TRUE(file);
    // A plain pointer is enough here, as this item has to survive the update. The separator has to
    // be destroyed, so it is held by a QPointer, which turns null with its object instead of
    // dangling.
    QAction* kept = file->actions()[0];
    QPointer<QAction> separator = file->actions()[1];

    // New keeps its item; the separator turns into an item; the surplus goes; Edit grows.
    bar.menus = {menu("File", {leaf("New"), leaf("Save")}), menu("Edit", {leaf("Copy"), leaf("Paste"), leaf("Find")})};
    fixture.menus.update(ownerID, fixture.app, bar);
    ASSERT_EQ(fixture.top().size(), 2u);
    EXPECT_EQ(fixture.top()[0]->menu<QMenu*>(), file);
    ASSERT_EQ(file->actions().size(), 2);
    EXPECT_EQ(file->actions()[0], kept);
    EXPECT_FALSE(separator) << "a separator that became an item is made anew";
    EXPECT_EQ(file->actions()[1]->text(), "Save");
    QMenu* edit = fixture.top()[1]->menu<QMenu*>();
    ASSERT_EQ(edit->actions().size(), 3);
    EXPECT_EQ(edit->actions()[2]->text(), "Find");

    // Fewer menus: the last one goes.
    bar.menus.pop_back();
    fixture.menus.update(ownerID, fixture.app, bar);
    EXPECT_EQ(fixture.top().size(), 1u);

    // The update above dropped the Edit menu, so this pointer may no longer be followed.
    edit = nullptr;
    file->actions()[1]->trigger();
    ASSERT_EQ(fixture.picks.size(), 1u);
    // Paths count from zero in the newest bar: 0 is File, 1 is Save, the place the separator held
    // before the update.
    EXPECT_EQ(fixture.picks[0].first, (std::vector<std::int64_t>{0, 1}));
    EXPECT_EQ(fixture.picks[0].second, "Save");
}

TEST(ViewerMenus, KeyEquivalents) {
    struct Row {
        std::string key;
        std::int64_t modifiers;
        std::int64_t glyph;
        QKeySequence shown;
    };
    // The expected column shows how the modifiers add up: 0 means Meta alone, 8 takes Meta away,
    // and 9 is that 8 plus 1 for Shift. Likewise 14 is 8 + 4 + 2 and gives Alt and Ctrl without
    // Meta. A capital "S" adds no Shift. The glyph gives the key in the rows whose key is empty,
    // and glyph 3 yields no shortcut at all.
    const Row rows[] = {
        {"c", 0, 0, QKeySequence(Qt::META | Qt::Key_C)},
        {"c", 8, 0, QKeySequence(Qt::Key_C)},
        {"c", 9, 0, QKeySequence(Qt::SHIFT | Qt::Key_C)},
        {"S", 0, 0, QKeySequence(Qt::META | Qt::Key_S)},
        {"", 0, 10, QKeySequence(Qt::META | Qt::Key_Delete)},
        {"", 14, 111, QKeySequence(Qt::ALT | Qt::CTRL | Qt::Key_F1)},
        {"", 0, 3, QKeySequence()},
    };
    for (const auto& row : rows) {
        MenuEntry entry = leaf("Item");
        entry.key = row.key;
        entry.modifiers = row.modifiers;
        entry.glyph = row.glyph;
        EXPECT_EQ(ViewerMenus::keyEquivalent(entry), row.shown) << row.key << " " << row.modifiers << " " << row.glyph;
    }
}

TEST(ViewerMenus, OpeningAsksTheHostAtMostFourTimesASecond) {
    MenusFixture fixture;
    fixture.menus.show(fixture.owner(), fixture.app, ViewerMenus::Bar{"com.example.notes", {menu("File", {leaf("New")})}});
    EXPECT_EQ(fixture.requests, 1) << "becoming key asks once";
    QMenu* file = fixture.top()[0]->menu<QMenu*>();
    fixture.now += 0.1;
    // Emitting the signal stands in for opening the menu, so nothing has to appear on a screen.
    emit file->aboutToShow();
    EXPECT_EQ(fixture.requests, 1);
    // The last ask was at 100, so 100.1 came too early, while 100.3 is past the quarter second and
    // asks again. The parent menu then opens at the same instant and adds nothing, because both
    // share one limit.
    fixture.now += 0.2;
    emit file->aboutToShow();
    emit fixture.menus.menu()->aboutToShow();
    EXPECT_EQ(fixture.requests, 2);
}

TEST(ViewerMenus, WindowItemsComeAndGoAndCachedMenusShowAtOnce) {
    MenusFixture fixture;
    EXPECT_TRUE(fixture.menus.windowItems().empty());
    // Without a bar and with nothing cached, the window's own items still appear, while the remote
    // menus wait for the first update.
    fixture.menus.show(fixture.owner(), fixture.app, std::nullopt);
    auto items = fixture.menus.windowItems();
    ASSERT_EQ(items.size(), 7u);
    EXPECT_EQ(items[0]->text(), "Studio · 12 ms");
    EXPECT_FALSE(items[1]->isVisible()) << "the view-only line";
    EXPECT_EQ(items[2]->text(), "Mute This Window");
    EXPECT_TRUE(items[6]->isSeparator());
    EXPECT_FALSE(fixture.menus.isShowing(ownerID)) << "no menus yet";

    fixture.menus.update(ownerID, fixture.app, ViewerMenus::Bar{"com.example.notes", {menu("File", {leaf("New")})}});
    EXPECT_TRUE(fixture.menus.isShowing(ownerID));
    fixture.menus.hide(Uuid());
    EXPECT_TRUE(fixture.menus.isShowing(ownerID)) << "another session's end changes nothing";
    fixture.menus.hide(ownerID);
    EXPECT_TRUE(fixture.menus.windowItems().empty());
    EXPECT_TRUE(fixture.top().empty());

    // The same application again: its cached menus at once, and the host still asked.
    fixture.requests = 0;
    // The clock has not moved since the first show, so this also proves that the opening limit
    // does not hold back the ask made by a new show.
    fixture.menus.show(fixture.owner(), fixture.app, std::nullopt);
    EXPECT_TRUE(fixture.menus.isShowing(ownerID));
    EXPECT_EQ(fixture.requests, 1);
}

// On X: the keyboard going to a remote window keeps its menus, to another of the program's
// windows takes them away, and a menu popping up is no such window.
TEST(ViewerMenus, AnotherOfTheProgramsWindowsTakingTheKeyboardTakesTheMenus) {
    if (!qEnvironmentVariableIsSet("DISPLAY")) GTEST_SKIP() << "needs the test environment's X server";
    MenusFixture fixture;
    QWindow remote;
    QWindow settings;
    remote.setTitle("Notes");
    settings.setTitle("Settings");
    const auto focus = [](QWindow& window) {
        window.show();
        window.requestActivate();
        // Activation goes through the window manager and is not immediate, so each change of focus
        // is waited for and its result asserted by the caller.
        return test::runUntil([&] { return QGuiApplication::focusWindow() == &window; });
    };
    // Only this window is announced as a remote one. The settings window is left out on purpose,
    // which is what makes its focus count as leaving.
    fixture.menus.windowOpened(&remote);
    ASSERT_TRUE(focus(remote));
    fixture.menus.show(fixture.owner(), fixture.app, std::nullopt);
    fixture.menus.update(ownerID, fixture.app, ViewerMenus::Bar{"com.example.notes", {menu("File", {leaf("New")})}});
    ASSERT_TRUE(fixture.menus.isShowing(ownerID));

    QMenu popup;
    popup.addAction("Copy");
    popup.popup(QPoint(10, 10));
    // The result is ignored: whether or not the popup becomes the focus window within two seconds,
    // the menus must still be there afterwards.
    test::runUntil([&] { return QGuiApplication::focusWindow() == popup.windowHandle(); }, std::chrono::seconds(2));
    popup.close();
    EXPECT_TRUE(fixture.menus.isShowing(ownerID));

    ASSERT_TRUE(focus(settings));
    EXPECT_FALSE(fixture.menus.isShowing(ownerID));
    const auto lines = fixture.log.lines();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "menus: key window now QWindow “Settings”, Duvo active"), lines.end());
    EXPECT_TRUE(fixture.menus.windowItems().empty());

    // Back to the remote window: its session shows its menus again, from the cache at once.
    ASSERT_TRUE(focus(remote));
    fixture.menus.show(fixture.owner(), fixture.app, std::nullopt);
    EXPECT_TRUE(fixture.menus.isShowing(ownerID));
    // The window is declared after the fixture and so destroyed before it, which is why the menus
    // are told of the closing while the pointer is still valid.
    fixture.menus.windowClosed(&remote);
}

TEST(ViewerMenus, TitlesFromTheHostShowAsWrittenAndLogOnOneLine) {
    MenusFixture fixture;
    fixture.menus.show(fixture.owner(), fixture.app, ViewerMenus::Bar{"com.example.notes", {menu("File", {leaf("a&b\n")})}});
    QAction* item = fixture.top()[0]->menu<QMenu*>()->actions()[0];
    // "&&" is how a menu shows one "&" and takes no mnemonic.
    EXPECT_EQ(item->text(), "a&&b\n");
    // Emptied so that the count below covers the pick alone.
    fixture.log.clear();
    item->trigger();
    ASSERT_EQ(fixture.log.lines().size(), 1u);
    // The log shows the line break as a backslash and an n, and the ampersand once. The owner gets
    // the title with its real line break, as neither the menu's nor the log's escaping may reach
    // the host.
    EXPECT_EQ(fixture.log.last(), "menus: “a&b\\n” [0, 0] picked");
    ASSERT_EQ(fixture.picks.size(), 1u);
    EXPECT_EQ(fixture.picks[0].second, "a&b\n");
}

}  // namespace
}  // namespace duvo
