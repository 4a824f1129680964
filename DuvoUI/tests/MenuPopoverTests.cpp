/*
 * Drives the menu popover in a live view and compares it with the PickerModel behind it. The
 * fixture tests fill the model, show the QML at 340 by 900, then look items up by name and check
 * sizes, texts and visibility; clicks go in at an item's centre. After a later model change or
 * click, settle() has to run before items are read again. Two plain tests need no view: one for
 * the text line of a shared window, one for where the popover goes beside a tray icon.
 */
#include "ViewFixture.h"
#include "Samples.h"

#include "DuvoUI/Picker/MenuPopoverWindow.h"

#include <QPointer>
#include <QQuickItem>

#include <limits>

namespace duvo::ui {
namespace {

using State = PickerMac::State;
using test::mac;
using test::window;
using MenuPopover = test::ViewFixture;

// The generated ids, com.example.app0 upwards, are all different, so none is dropped as a
// duplicate and the folded list gets count entries.
PickerMac withOthers(const QString& id, int count) {
    PickerMac made = mac(id, State::online, {window(1, "Mail", "Inbox")});
    for (int index = 0; index < count; ++index)
        made.launchable.push_back({"com.example.app" + QString::number(index), "App " + QString::number(index), false});
    return made;
}

TEST(SharedLine, JoinsTheControlTheRateAndTheFrameRate) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // The rate has one decimal below ten and none from ten up. The choice looks at the value
    // before rounding: 9.96 becomes 10.0, while 10.2 becomes 10. A missing part goes together with
    // its separator, and so do a NaN rate and an infinite frame rate.
    const std::tuple<bool, std::optional<double>, std::optional<double>, const char*> rows[] = {
        {false, {}, {}, "view only"},
        {true, 4.26, 59.6, "keyboard & mouse \u00b7 4.3 Mbit/s \u00b7 60 fps"},
        {false, 9.96, {}, "view only \u00b7 10.0 Mbit/s"},
        {false, 10.2, {}, "view only \u00b7 10 Mbit/s"},
        {true, {}, 29.5, "keyboard & mouse \u00b7 30 fps"},
        {true, nan, inf, "keyboard & mouse"},
    };
    for (const auto& [control, megabits, fps, line] : rows) {
        SCOPED_TRACE(line);
        EXPECT_EQ(PickerModel::sharedLine({QUuid(), "Mail", "mail", "Air", control, megabits, fps}), QString::fromUtf8(line));
    }
}

TEST_F(MenuPopover, IsThreeHundredFortyWideAndListsOtherAppsInABoundedBox) {
    // The counts lie on both sides of the height limit: 12 apps take three rows of 77, or 231, and
    // 25 need more than the 300 the box may have.
    model.setMacs({withOthers("Studio", 12), withOthers("Lab", 25)});
    show(menuPopoverURL(), {340, 900});
    EXPECT_EQ(view->rootObject()->width(), 340);
    // One Mac shown (the first online), without a header; its other apps folded.
    auto rows = items(view->rootObject(), "allAppsRow");
    // The Macs not chosen keep their (hidden) sections, so a change of theirs re-draws nothing.
    rows.removeIf([](QQuickItem* row) { return !row->isVisible(); });
    ASSERT_EQ(rows.size(), 1);
    EXPECT_EQ(rows[0]->height(), 26);
    QTest::mouseClick(view.get(), Qt::LeftButton, {}, place(rows[0]).center().toPoint());
    settle();
    EXPECT_EQ(item("allAppsList")->height(), 231);  // min(3 × 77, 300)

    QTest::mouseClick(view.get(), Qt::LeftButton, {}, place(item("chip-Lab")).center().toPoint());
    settle();
    const auto lab = items(view->rootObject(), "allAppsRow");
    // Both Macs keep a row of this name. Clicks go by position in the view, so a click for the
    // hidden row could land on something else.
    for (auto* row : lab)
        if (row->isVisible()) QTest::mouseClick(view.get(), Qt::LeftButton, {}, place(row).center().toPoint());
    settle();
    EXPECT_EQ(item("allAppsList")->height(), 300);
    // The popover's choice is its own.
    EXPECT_FALSE(model.selectedMac());
}

// A new window list of one Mac re-draws the tile of the application that changed, not the others.
TEST_F(MenuPopover, OneChangedWindowKeepsTheOtherTiles) {
    // Builds all records afresh on each call, with Mail's title in Studio as the one difference,
    // so the tiles have to survive a whole new list and not just an edit.
    auto macs = [](const QString& title) {
        return std::vector<PickerMac>{mac("Studio", State::online, {window(1, "Mail", title), window(2, "Notes", "List")}),
                                      mac("Lab", State::online, {window(1, "Files", "Home")})};
    };
    model.setMacs(macs("Inbox"));
    show(menuPopoverURL(), {340, 900});
    // A QPointer turns null when its item is destroyed, so a tile that was deleted and made again
    // is noticed even if the new one takes the same address.
    QList<QPointer<QQuickItem>> tiles;
    for (auto* tile : items(view->rootObject(), "popoverTile"))
        if (tile->isVisible()) tiles.append(tile);
    ASSERT_EQ(tiles.size(), 2);  // the first online Mac's Mail and Notes
    model.setMacs(macs("Inbox (3)"));
    settle();
    for (const auto& tile : tiles) EXPECT_TRUE(tile) << "a tile was made again";
    ASSERT_TRUE(tiles[0]);
    // Keeping the item is not enough: the kept Mail tile must also carry the new title of its
    // first window.
    EXPECT_EQ(tiles[0]->property("app").toMap().value("windows").toList().value(0).toMap().value("title"), "Inbox (3)");
}

TEST_F(MenuPopover, ShowsAtMostEightResultsWindowsFirst) {
    std::vector<PickerWindow> windows;
    // All ten windows match "mail" by their app's name and the launchable Mailer matches too, so
    // eleven candidates compete for eight places.
    for (std::uint32_t id = 1; id <= 10; ++id) windows.push_back(window(id, "Mail", "Box " + QString::number(id)));
    PickerMac many = mac("Studio", State::online, windows);
    many.launchable = {{"com.example.mailer", "Mailer", false}};
    model.setMacs({many});
    show(menuPopoverURL(), {340, 900});
    model.setQuery("mail");
    settle();
    EXPECT_EQ(items(view->rootObject(), "matchRow").size(), 8);
    EXPECT_EQ(items(view->rootObject(), "launchRow").size(), 0);

    // Five windows leave three places, so three of the six matching launches show: 5 + 3 = 8.
    many.windows.resize(5);
    many.launchable.clear();
    for (int index = 0; index < 6; ++index) many.launchable.push_back({"com.example.m" + QString::number(index), "Mailer " + QString::number(index), false});
    model.setMacs({many});
    settle();
    EXPECT_EQ(items(view->rootObject(), "matchRow").size(), 5);
    EXPECT_EQ(items(view->rootObject(), "launchRow").size(), 3);
}

TEST_F(MenuPopover, ShareCardAndFooterFollowTheModel) {
    model.setShareThisMac(true);
    // While sharing is on, the missing permission wins over the status text set next. Once sharing
    // is off that text shows, although this flag is still set.
    model.setScreenRecordingMissing(true);
    model.setShareStatus("Waiting for a Mac to pair");
    model.setUpdateWaiting(QString("2.4"));
    model.setSharedNow({{QUuid::createUuid(), "Mail", "mail", "Air", true, 4.26, 59.6}});
    show(menuPopoverURL(), {340, 900});
    EXPECT_EQ(item("shareStatusLine")->property("text").toString(), "Needs Screen Recording");
    EXPECT_TRUE(item("updateRow")->isVisible());
    EXPECT_EQ(item("sharedLine")->property("text").toString(), QString::fromUtf8("keyboard & mouse \u00b7 4.3 Mbit/s \u00b7 60 fps"));
    model.setShareThisMac(false);
    model.setUpdateWaiting(std::nullopt);
    settle();
    EXPECT_EQ(item("shareStatusLine")->property("text").toString(), "Waiting for a Mac to pair");
    EXPECT_FALSE(item("updateRow")->isVisible());
}

}  // namespace
}  // namespace duvo::ui

namespace duvo::ui {
namespace {

TEST(MenuPopoverPlacement, UnderTheIconOnTheScreenOrInTheTopRightCorner) {
    const QRect screen(0, 0, 1280, 800);
    const QSize popover(340, 500);
    // The popover is centred on the icon, 4 away from it, and at least 8 from the screen's right
    // edge. QRect's whole-number centre of 1000 to 1023 is 1011, so x is 1011 - 170 = 841 and y is
    // 24 + 4 = 28. The icon at 1250 would give 1261 - 170 = 1091 and an end at 1431, past 1280, so
    // x is held at 932.
    const std::tuple<QRect, QPoint> rows[] = {
        {QRect(), QPoint(1280 - 8 - 340, 8)},                      // no tray: top-right corner
        {QRect(1000, 0, 24, 24), QPoint(1011 - 170, 28)},          // under a top panel's icon
        {QRect(1250, 0, 24, 24), QPoint(1280 - 8 - 340, 28)},      // kept on the screen
        {QRect(600, 776, 24, 24), QPoint(611 - 170, 776 - 4 - 500)},  // over a bottom panel's icon
    };
    for (const auto& [icon, expected] : rows) {
        SCOPED_TRACE(icon.x());
        EXPECT_EQ(MenuPopoverWindow::origin(icon, screen, popover), expected);
    }
}

}  // namespace
}  // namespace duvo::ui
