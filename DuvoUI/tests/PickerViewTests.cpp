#include "ViewFixture.h"
#include "Samples.h"

#include <QImage>
#include <QPointer>
#include <QQuickItem>

#include <functional>

namespace duvo::ui {
namespace {

using State = PickerMac::State;
using test::mac;
using test::window;
using PickerView = test::ViewFixture;

// A Mac with one single-window app (Notes), one three-window app (Mail) and one launchable app.
PickerMac studio() {
    PickerMac made = mac("Studio", State::online,
                         {window(1, "Mail", "Inbox"), window(2, "Mail", "Draft"), window(3, "Notes", "List"),
                          window(4, "Mail", "Sent")});
    made.launchable = {{"com.example.calendar", "Calendar", false}};
    return made;
}

struct Opened {
    QString mac;
    std::vector<std::uint32_t> windows;
    friend bool operator==(const Opened&, const Opened&) = default;
};

class PickerViewInput : public PickerView {
protected:
    void SetUp() override {
        PickerView::SetUp();
        model.onOpen = [this](const QString& id, const std::vector<std::uint32_t>& windows) { opened.push_back({id, windows}); };
    }
    void click(QQuickItem* target, Qt::KeyboardModifiers modifiers = {}) {
        ASSERT_TRUE(target);
        const QPointF centre = place(target).center();
        QTest::mouseClick(view.get(), Qt::LeftButton, modifiers, centre.toPoint());
        settle();
    }
    void type(const char* text) {
        for (const char* key = text; *key; ++key) QTest::keyClick(view.get(), *key);
    }
    std::vector<Opened> opened;
};

TEST_F(PickerView, WindowBandsAndGridFollowTheLayout) {
    model.setMacs({studio()});
    show(pickerViewURL(), {380, 620});
    EXPECT_EQ(view->rootObject()->size(), QSizeF(380, 620));
    EXPECT_EQ(item("searchField")->height(), 32);
    EXPECT_EQ(item("footer")->height(), 44);
    EXPECT_EQ(place(item("footer")).bottom(), 620);
    EXPECT_EQ(item("chip-Studio")->height(), 28);
    // Five columns 6 apart across the content's 380 − 2 × 12.
    auto* mail = item("tile-Studio/com.example.mail");
    ASSERT_TRUE(mail);
    EXPECT_DOUBLE_EQ(mail->width(), (380 - 24 - 4 * 6) / 5.0);
    EXPECT_EQ(items(mail, "tileIcon").value(0)->width(), 52);

    // One more column for each further 72 points of width.
    model.setColumns(6);
    view->resize(452, 620);
    settle();
    EXPECT_DOUBLE_EQ(item("tile-Studio/com.example.mail")->width(), (452 - 24 - 5 * 6) / 6.0);
}

TEST_F(PickerView, ListRowsAreFortyTwoWithATitleAndThirtySixWithout) {
    PickerMac made = studio();
    made.windows.push_back(window(9, "Safari", "", "com.example.safari"));
    model.setMacs({made});
    model.setListView(true);
    show(pickerViewURL(), {380, 620});
    const auto rows = items(item("appRows"), "appRowButton");
    ASSERT_EQ(rows.size(), 3);
    // Mail (three windows), Notes (one titled window), Safari (one untitled window).
    EXPECT_EQ(rows[0]->height(), 36);
    EXPECT_EQ(rows[1]->height(), 42);
    EXPECT_EQ(rows[2]->height(), 36);
}

TEST_F(PickerViewInput, TileClicksOpenOneListSeveralAndCtrlOpensAll) {
    model.setMacs({studio()});
    show(pickerViewURL(), {380, 620});
    click(item("tile-Studio/com.example.notes"));
    EXPECT_EQ(opened, (std::vector<Opened>{{"Studio", {3}}}));

    // Ctrl-click opens every window in one call, in the list's order (titles A→Z).
    click(item("tile-Studio/com.example.mail"), Qt::ControlModifier);
    ASSERT_EQ(opened.size(), 2u);
    EXPECT_EQ(opened[1], (Opened{"Studio", {2, 1, 4}}));
    EXPECT_EQ(model.lastUsedMac(), QString("Studio"));

    // A plain click shows the list, the first row chosen; Return opens it.
    click(item("tile-Studio/com.example.mail"));
    EXPECT_EQ(opened.size(), 2u);
    QTest::keyClick(view.get(), Qt::Key_Down);
    QTest::keyClick(view.get(), Qt::Key_Down);
    QTest::keyClick(view.get(), Qt::Key_Down);  // stays on the last row
    QTest::keyClick(view.get(), Qt::Key_Return);
    settle();
    ASSERT_EQ(opened.size(), 3u);
    EXPECT_EQ(opened[2], (Opened{"Studio", {4}}));
}

QVariantMap mailWith(const std::vector<std::uint32_t>& ids) {
    QVariantList windows;
    for (auto id : ids)
        windows.append(QVariantMap{{"id", qint64(id)}, {"title", "Window " + QString::number(id)}, {"isOpen", false}, {"offStage", false}});
    return {{"id", "Studio/mail"}, {"macID", "Studio"}, {"bundleID", "mail"}, {"name", "Mail"}, {"windows", windows}};
}

TEST_F(PickerViewInput, WindowListKeepsItsSelectionOnARowWhenTheListShrinks) {
    PickerMac made = mac("Studio", State::online, {window(1, "Mail", "a", "mail"), window(2, "Mail", "b", "mail"), window(3, "Mail", "c", "mail")});
    model.setMacs({made});
    show(QUrl::fromLocalFile(DUVO_TEST_DATA "/WindowListHarness.qml"), {320, 320});
    QObject* list = view->rootObject()->property("list").value<QObject*>();
    list->setProperty("app", mailWith({1, 2, 3}));
    // The pointer rests away from the rows: a row under it would be chosen.
    QTest::mouseMove(view.get(), {315, 315});
    QMetaObject::invokeMethod(list, "open");
    settle();
    QTest::keyClick(view.get(), Qt::Key_Up);  // stays on the first row
    EXPECT_EQ(list->property("selection").toInt(), 0);
    for (int press = 0; press < 4; ++press) QTest::keyClick(view.get(), Qt::Key_Down);  // stops at the last
    EXPECT_EQ(list->property("selection").toInt(), 2);

    // The list shrinks under the selection while shown: the last row left is chosen.
    list->setProperty("app", mailWith({1, 2}));
    settle();
    EXPECT_EQ(list->property("selection").toInt(), 1);
    QTest::keyClick(view.get(), Qt::Key_Return);
    settle();
    EXPECT_EQ(opened, (std::vector<Opened>{{"Studio", {2}}}));

    // An empty list: Return opens nothing.
    list->setProperty("app", mailWith({}));
    QMetaObject::invokeMethod(list, "open");
    settle();
    QTest::keyClick(view.get(), Qt::Key_Return);
    settle();
    EXPECT_EQ(opened.size(), 1u);
}

TEST_F(PickerViewInput, TypingAnywhereStartsASearch) {
    model.setMacs({studio()});
    show(pickerViewURL(), {380, 620});
    QTest::keyClick(view.get(), Qt::Key_Plus);  // a symbol starts nothing
    EXPECT_EQ(model.query(), "");
    QTest::keyClick(view.get(), Qt::Key_F, Qt::ControlModifier);
    settle();
    type("in");
    settle();
    EXPECT_EQ(model.query(), "in");
    EXPECT_TRUE(item("results")->isVisible());
    const auto rows = items(item("results"), "matchRow");
    EXPECT_EQ(rows.size(), 1);  // Inbox
    for (auto* row : rows) EXPECT_EQ(row->height(), 42);
    click(rows.value(0));
    EXPECT_EQ(opened, (std::vector<Opened>{{"Studio", {1}}}));
}

// Escape first ends a search, then closes the window.
TEST_F(PickerViewInput, EscapeEndsTheSearchThenClosesTheWindow) {
    model.setMacs({studio()});
    show(pickerViewURL(), {380, 620});
    type("in");
    settle();
    ASSERT_EQ(model.query(), "in");
    QTest::keyClick(view.get(), Qt::Key_Escape);
    settle();
    EXPECT_EQ(model.query(), "");
    EXPECT_TRUE(view->isVisible());
    QTest::keyClick(view.get(), Qt::Key_Escape);
    settle();
    EXPECT_FALSE(view->isVisible());
}

TEST_F(PickerViewInput, TypedKeysGoToTheQueryWithoutFocus) {
    model.setMacs({studio()});
    show(pickerViewURL(), {380, 620});
    QTest::keyClick(view.get(), Qt::Key_C);
    settle();
    EXPECT_EQ(model.query(), "c");
    type("al");
    settle();
    EXPECT_EQ(model.query(), "cal");
    const auto launches = items(item("results"), "launchRow");
    ASSERT_EQ(launches.size(), 1);
    std::vector<std::pair<QString, QString>> launched;
    model.onLaunch = [&](const QString& id, const QString& bundle) { launched.emplace_back(id, bundle); };
    click(launches[0]);
    EXPECT_EQ(launched, (std::vector<std::pair<QString, QString>>{{"Studio", "com.example.calendar"}}));
}

// A locked Mac's card offers the unlock only where the Mac serves VNC: elsewhere the button
// would open nothing. Pressed, it asks to unlock that Mac.
TEST_F(PickerViewInput, TheLockedCardOffersTheUnlockOnlyOverVNC) {
    PickerMac plain = mac("Plain");
    plain.locked = true;
    PickerMac served = mac("Served");
    served.locked = true;
    served.canUnlock = true;
    model.setMacs({plain, served});
    std::vector<QString> unlocked;
    model.onUnlock = [&](const QString& id) { unlocked.push_back(id); };
    show(pickerViewURL(), {380, 900});
    const auto shownButtons = [&](const char* id) {
        QList<QQuickItem*> shown;
        for (auto* button : items(item(QStringLiteral("group-") + id), "unlockButton"))
            if (button->isVisible()) shown.append(button);
        return shown;
    };
    EXPECT_TRUE(shownButtons("Plain").isEmpty());
    const auto buttons = shownButtons("Served");
    ASSERT_EQ(buttons.size(), 1);
    click(buttons.front());
    EXPECT_EQ(unlocked, std::vector<QString>{"Served"});
}

// The card a Mac's section shows, by its state and flags.
TEST_F(PickerView, EachMacStateShowsItsCard) {
    PickerMac locked = mac("Locked");
    locked.locked = true;
    PickerMac cantShare = mac("NoShare");
    cantShare.canShare = false;
    PickerMac stage = mac("Stage", State::online, {window(1, "Mail", "Inbox")});
    stage.stageManager = true;
    model.setMacs({mac("Away", State::offline), locked, cantShare, stage, mac("Coming", State::connecting), mac("Empty")});
    show(pickerViewURL(), {380, 1400});
    const std::pair<const char*, const char*> rows[] = {
        {"Away", "OfflineCard"},  {"Locked", "LockedCard"},       {"NoShare", "CantShareCard"},
        {"Stage", "StageManagerNote"}, {"Coming", "NoWindowsNote"}, {"Empty", "NoWindowsNote"},
    };
    const char* kinds[] = {"OfflineCard", "LockedCard", "CantShareCard", "StageManagerNote", "NoWindowsNote"};
    for (const auto& [id, shown] : rows) {
        SCOPED_TRACE(id);
        auto* group = item(QStringLiteral("group-") + id);
        ASSERT_TRUE(group);
        for (const char* kind : kinds) {
            bool visible = false;
            for (auto* child : group->childItems())
                if (QString(child->metaObject()->className()).startsWith(kind) && child->isVisible()) visible = true;
            for (auto* child : group->childItems())
                for (auto* inner : child->childItems())
                    if (QString(inner->metaObject()->className()).startsWith(kind) && child->isVisible()) visible = true;
            EXPECT_EQ(visible, std::strcmp(kind, shown) == 0) << kind;
        }
    }
}

// Window lists arrive every few seconds: a change of one window re-draws its application's
// tile alone, in the grid and in the list, and every other delegate stays the item it was.
TEST_F(PickerView, OneChangedWindowRedrawsOnlyItsApplication) {
    auto macs = [](const QString& draft) {
        PickerMac made = studio();
        made.windows[1].title = draft;
        return std::vector<PickerMac>{made, mac("Mini", State::online, {window(2, "Mail", "Inbox"), window(9, "Files", "Home")})};
    };
    model.setMacs(macs("Draft"));
    show(pickerViewURL(), {380, 620});
    for (const bool list : {false, true}) {
        SCOPED_TRACE(list ? "list" : "grid");
        model.setListView(list);
        settle();
        const QString kind = list ? QStringLiteral("AppRow") : QStringLiteral("AppTile");
        auto delegates = [&] {
            QList<QQuickItem*> found;
            std::function<void(QQuickItem*)> walk = [&](QQuickItem* at) {
                for (auto* child : at->childItems()) {
                    if (QString(child->metaObject()->className()).startsWith(kind)) found.append(child);
                    walk(child);
                }
            };
            walk(view->rootObject());
            return found;
        };
        // Guarded: a re-made delegate may take the freed one's address, never its guard.
        QList<QPointer<QQuickItem>> kept;
        for (auto* each : delegates() + items(view->rootObject(), "group-Studio") + items(view->rootObject(), "group-Mini"))
            kept.append(each);
        ASSERT_EQ(kept.size(), 6);  // Mail and Notes of Studio, Files and Mail of Mini; two groups
        QPointer<QQuickItem> mail = kept.front();
        ASSERT_EQ(mail->property("app").toMap().value("id"), "Studio/com.example.mail");

        model.setMacs(macs(list ? "Draft, listed" : "Draft, edited"));
        settle();
        for (const auto& each : kept) EXPECT_TRUE(each) << "a delegate was made again";
        ASSERT_TRUE(mail);
        QStringList titles;
        for (const auto& shown : mail->property("app").toMap().value("windows").toList()) titles << shown.toMap().value("title").toString();
        EXPECT_TRUE(titles.contains(list ? "Draft, listed" : "Draft, edited")) << titles.join(", ").toStdString();
    }
}

TEST_F(PickerView, FooterSwitchAsksAndFollowsTheModel) {
    model.setMacs({});
    show(pickerViewURL(), {380, 620});
    std::vector<bool> asked;
    model.onShare = [&](bool on) { asked.push_back(on); };
    auto* toggle = item("shareSwitch");
    QTest::mouseClick(view.get(), Qt::LeftButton, {}, place(toggle).center().toPoint());
    settle();
    EXPECT_EQ(asked, std::vector<bool>{true});
    EXPECT_FALSE(toggle->property("checked").toBool());  // until the shell copies it back
    model.setShareAvailable(false);
    settle();
    EXPECT_FALSE(toggle->isEnabled());
}

// With no Mac to open windows from, the window asks for sharing on the other Mac; a Mac that
// shares itself is told so, not asked to turn on what it already does.
TEST_F(PickerView, TheEmptyStateSaysWhetherThisMacShares) {
    model.setMacs({});
    for (const bool sharing : {false, true}) {
        SCOPED_TRACE(sharing ? "sharing" : "not sharing");
        model.setShareThisMac(sharing);
        show(pickerViewURL(), {380, 620});
        EXPECT_EQ(item("noMacsTitle")->property("text").toString(), sharing ? "No Macs to open yet" : "No Macs yet");
        EXPECT_EQ(item("noMacsHint")->property("text").toString().startsWith("This Mac is shared"), sharing);
    }
}

// Without a tray the window is the only place that lists what viewers have open: each shared
// window shows there with its viewer, and its stop button stops that one session. With a tray
// the popover lists them and the window does not.
TEST_F(PickerViewInput, SharedWindowsAreListedAndStoppedHereOnlyWithoutATray) {
    const QUuid notes = QUuid::createUuid();
    const QUuid mail = QUuid::createUuid();
    model.setMacs({studio()});
    model.setSharedNow({{notes, "Notes", "com.example.notes", "Mini", true, {}, {}},
                        {mail, "Mail", "com.example.mail", "Studio", false, {}, {}}});
    std::vector<QUuid> stopped;
    model.onStopSharing = [&](const QUuid& session) { stopped.push_back(session); };
    for (const bool alone : {false, true}) {
        SCOPED_TRACE(alone ? "without a tray" : "with a tray");
        model.setStandsAlone(alone);
        show(pickerViewURL(), {380, 620});
        const auto rows = items(view->rootObject(), "sharedRow");
        const bool shown = std::any_of(rows.begin(), rows.end(), [](QQuickItem* row) { return row->isVisible(); });
        EXPECT_EQ(shown, alone);
        if (!alone) continue;
        ASSERT_EQ(rows.size(), 2);
        QQuickItem* mailRow = nullptr;
        for (auto* row : rows)
            if (row->property("modelData").toMap().value("app").toString() == "Mail") mailRow = row;
        ASSERT_TRUE(mailRow);
        const auto stop = items(mailRow, "stopSharingButton");
        ASSERT_EQ(stop.size(), 1);
        click(stop.front());
        EXPECT_EQ(stopped, std::vector<QUuid>{mail});
    }
}

// Every text that shows a name from the other Mac is plain: markup in it is shown, not read.
TEST_F(PickerView, NamesFromTheOtherMacAreNeverReadAsMarkup) {
    PickerMac marked = mac("Studio", State::online,
                           {window(1, "<b>Mail</b>", "<img src=\"http://example.invalid/x.png\">"),
                            window(2, "<b>Mail</b>", "<a href=\"x\">Draft</a>")});
    marked.name = "<font color=red>Studio</font>";
    marked.launchable = {{"com.example.cal", "<u>Calendar</u>", false}};
    model.setMacs({marked, mac("<i>Mini</i>", State::offline)});
    show(pickerViewURL(), {380, 620});
    auto checkTexts = [&](const char* where) {
        SCOPED_TRACE(where);
        int seen = 0;
        std::function<void(QQuickItem*)> walk = [&](QQuickItem* item) {
            if (item->isVisible() && QString(item->metaObject()->className()).startsWith("QQuickText")) {
                const QString text = item->property("text").toString();
                if (text.contains(u'<')) {
                    ++seen;
                    EXPECT_EQ(item->property("textFormat").toInt(), 0) << text.toStdString();  // Text.PlainText
                }
            }
            for (auto* child : item->childItems()) walk(child);
        };
        walk(view->rootObject());
        EXPECT_GT(seen, 0);
    };
    checkTexts("grid");
    model.setListView(true);
    settle();
    checkTexts("list");
    model.setQuery("a");
    settle();
    checkTexts("search");
}

}  // namespace
}  // namespace duvo::ui
