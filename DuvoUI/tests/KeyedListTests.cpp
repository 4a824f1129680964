/*
 * Checks that keyed lists tell their views about exactly the rows that changed. The first test
 * drives a KeyedList directly through a table of before and after states. The others feed a
 * PickerModel and watch the lists it hands out while Macs, search text and the chosen Mac change.
 * A Recorder is attached once a list has its starting rows, so its log holds only what later
 * updates cause.
 */
#include "DuvoUI/Picker/KeyedList.h"
#include "DuvoUI/Picker/PickerModel.h"

#include "Samples.h"

#include <QSettings>
#include <QSignalSpy>

#include <gtest/gtest.h>

namespace duvo::ui {
namespace {

using test::mac;
using test::window;

// What a view attached to the list would have been told, in order.
struct Recorder {
    // The lambdas hold this recorder's address, so it must stay in place and alive while the list
    // can still signal. Only the first row of an inserted, removed or changed range is written
    // down, so "+1" alone does not tell how many rows came.
    explicit Recorder(KeyedList& list) {
        QObject::connect(&list, &QAbstractItemModel::rowsInserted, [this](auto&, int first, int) { said << "+" + QString::number(first); });
        QObject::connect(&list, &QAbstractItemModel::rowsRemoved, [this](auto&, int first, int) { said << "-" + QString::number(first); });
        QObject::connect(&list, &QAbstractItemModel::rowsMoved,
                         [this](auto&, int from, int, auto&, int to) { said << QString::number(from) + ">" + QString::number(to); });
        QObject::connect(&list, &QAbstractItemModel::dataChanged,
                         [this](const QModelIndex& at, auto&, auto&) { said << "~" + QString::number(at.row()); });
        QObject::connect(&list, &QAbstractItemModel::modelReset, [this] { said << "reset"; });
    }
    QStringList said;
};

// Rows named "key" or "key=value"; the value is the row's entry.
std::vector<KeyedList::Row> rows(const QStringList& named) {
    // A name without "=" gets an empty value, so "a" and "a" again are equal rows. Repeated keys
    // are passed on as they are, leaving it to the list to drop them.
    std::vector<KeyedList::Row> made;
    for (const auto& row : named) made.emplace_back(row.section(u'=', 0, 0), QVariantMap{{"v", row.section(u'=', 1)}});
    return made;
}

QStringList keys(const KeyedList& list) {
    QStringList found;
    for (int row = 0; row < list.rowCount(); ++row) found << list.data(list.index(row), KeyedList::keyRole).toString();
    return found;
}

struct Case {
    const char* name;
    QStringList before;
    QStringList after;
    QStringList said;  // what the view is told; never a reset
};

TEST(KeyedList, EachUpdateSaysOnlyWhatChanged) {
    // The steps are expected in the order the list makes them, each index counting the rows as
    // they stand at that moment. Going from a, b, c to b removes row 2 first and then row 0, so
    // the first removal does not shift the second.
    const Case cases[] = {
        {"same list", {"a=1", "b=1"}, {"a=1", "b=1"}, {}},
        {"one changed row", {"a=1", "b=1", "c=1"}, {"a=1", "b=2", "c=1"}, {"~1"}},
        {"inserted in the middle", {"a", "c"}, {"a", "b", "c"}, {"+1"}},
        {"removed first and last", {"a", "b", "c"}, {"b"}, {"-2", "-0"}},
        {"moved to the front", {"a", "b", "c"}, {"c", "a", "b"}, {"2>0"}},
        {"emptied", {"a", "b"}, {}, {"-1", "-0"}},
        {"from empty", {}, {"a", "b"}, {"+0", "+1"}},
        {"a key given twice keeps its first row", {}, {"a=1", "a=2"}, {"+0"}},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        KeyedList list;
        // Filled before the recorder and the spy are attached, so the starting rows are not
        // counted as news.
        list.assign(rows(row.before));
        Recorder recorder(list);
        QSignalSpy count(&list, &KeyedList::countChanged);
        list.assign(rows(row.after));
        EXPECT_EQ(recorder.said, row.said);
        // The expected keys are those of `after` in order, with repeats dropped: "a=1", "a=2"
        // gives just "a".
        QStringList expected;
        for (const auto& named : row.after)
            if (!expected.contains(named.section(u'=', 0, 0))) expected << named.section(u'=', 0, 0);
        EXPECT_EQ(keys(list), expected);
        // The count is announced once per assign, and only if it differs: emptying two rows makes
        // two removals but one countChanged, and a move makes none.
        EXPECT_EQ(count.count(), row.before.size() == expected.size() ? 0 : 1);
        for (int at = 0; at < list.count(); ++at) {
            const QString value = list.get(at).value("v").toString();
            // Rebuilds the row's name from key and value, so "b" with "2" must be found as "b=2",
            // and an empty value as plain "b".
            EXPECT_TRUE(row.after.contains(expected[at] + (value.isEmpty() ? "" : "=" + value)));
        }
    }
}

class KeyedModelLists : public testing::Test {
protected:
    // Clears the stored settings before each test, so that nothing saved by an earlier one reaches
    // the new model.
    void SetUp() override { QSettings().clear(); }
};

// Two Macs whose window numbers overlap: rows are told apart by Mac as well as by number.
std::vector<PickerMac> twoMacs(const QString& draftTitle) {
    return {mac("Studio", PickerMac::State::online,
                {window(1, "Mail", "Inbox"), window(2, "Mail", draftTitle), window(3, "Notes", "List")}),
            mac("Mini", PickerMac::State::online, {window(1, "Mail", "Inbox"), window(2, "Files", "Home")})};
}

TEST_F(KeyedModelLists, OneChangedWindowChangesOneAppRowAndNoMacRow) {
    PickerModel model(true);
    model.setMacs(twoMacs("Draft"));
    auto* studio = qobject_cast<KeyedList*>(model.appList("Studio"));
    auto* mini = qobject_cast<KeyedList*>(model.appList("Mini"));
    auto* macs = qobject_cast<KeyedList*>(model.shownMacList());
    ASSERT_TRUE(studio && mini && macs);
    // Rows stand for applications, not windows: Studio's two Mail windows share one row, so its
    // three windows make two rows.
    EXPECT_EQ(keys(*studio), (QStringList{"Studio/com.example.mail", "Studio/com.example.notes"}));
    EXPECT_EQ(keys(*macs), (QStringList{"Studio", "Mini"}));
    EXPECT_EQ(model.appList("Studio"), studio);  // one list per Mac for the model's life

    Recorder studioSaid(*studio), miniSaid(*mini), macsSaid(*macs);
    model.setMacs(twoMacs("Draft, edited"));
    // The title sits inside the Mail row's entry, so the edit shows as a data change of row 0,
    // with no row added or removed.
    EXPECT_EQ(studioSaid.said, QStringList{"~0"});
    EXPECT_EQ(miniSaid.said, QStringList{});
    EXPECT_EQ(macsSaid.said, QStringList{});
    const auto windows = studio->get(0).value("windows").toList();
    ASSERT_EQ(windows.size(), 2);
    // The edited window comes first although twoMacs lists "Inbox" before it.
    EXPECT_EQ(windows[0].toMap().value("title"), "Draft, edited");

    // The same copy again: not a word to anyone.
    model.setMacs(twoMacs("Draft, edited"));
    EXPECT_EQ(studioSaid.said, QStringList{"~0"});
}

TEST_F(KeyedModelLists, SearchResultsAreKeyedByMacAndWindow) {
    PickerModel model(true);
    model.setMacs(twoMacs("Draft"));
    // The lower-case query has to find the title "Inbox", since the search ignores case.
    model.setQuery("inbox");
    auto* matches = qobject_cast<KeyedList*>(model.matchList());
    // Window 1 on both Macs: two rows, told apart by their Macs.
    EXPECT_EQ(keys(*matches), (QStringList{"Studio#1", "Mini#1"}));
    Recorder said(*matches);
    model.setMacs(twoMacs("Draft, edited"));  // a window the search does not show
    EXPECT_EQ(said.said, QStringList{});
    model.setSelectedMac(QString("Mini"));
    // Choosing a Mac narrows the matches too: Studio's row 0 goes, and Mini's row stays without
    // being rebuilt.
    EXPECT_EQ(said.said, QStringList{"-0"});
    // A query of spaces counts as no search, which empties the matches instead of listing every
    // window.
    model.setQuery(" ");
    EXPECT_EQ(matches->count(), 0);
}

TEST_F(KeyedModelLists, TheShownMacsFollowTheChoiceAndAGoneMacEmptiesItsLists) {
    PickerModel model(true);
    model.setMacs(twoMacs("Draft"));
    auto* macs = qobject_cast<KeyedList*>(model.shownMacList());
    auto* mini = qobject_cast<KeyedList*>(model.appList("Mini"));
    model.setSelectedMac(QString("Mini"));
    EXPECT_EQ(keys(*macs), QStringList{"Mini"});
    // No chosen Mac means that all of them are shown, in the order they were given.
    model.setSelectedMac(std::nullopt);
    EXPECT_EQ(keys(*macs), (QStringList{"Studio", "Mini"}));

    model.setMacs({twoMacs("Draft")[0]});
    EXPECT_EQ(keys(*macs), QStringList{"Studio"});
    // The pointer was fetched while Mini was there; the list object outlives its Mac and is
    // emptied, so a view bound to it stays valid.
    EXPECT_EQ(mini->count(), 0);
    // A list asked for before its Mac arrives fills when it does.
    auto* later = qobject_cast<KeyedList*>(model.otherAppList("Lab"));
    PickerMac lab = mac("Lab");
    lab.launchable = {{"com.example.maps", "Maps", false}};
    model.setMacs({twoMacs("Draft")[0], lab});
    // These rows are keyed by the bundle id alone, without the Mac's name that prefixes the keys
    // of appList.
    EXPECT_EQ(keys(*later), QStringList{"com.example.maps"});
}

}  // namespace
}  // namespace duvo::ui
