/*
 * Checks the answers the model gives to the picker's views: which Macs show, what a search finds,
 * how windows group into sorted apps, which Mac the popover takes and what opening windows
 * reports. Tests set Macs, a query or a remembered choice and read the answer straight away.
 * apps() and otherApps() are static and need just a Mac record; the other answers come from the
 * model's own state, so an edited copy counts only once setMacs hands it in.
 */
#include "DuvoUI/Picker/PickerModel.h"
#include "DuvoUI/Picker/SearchText.h"

#include "Samples.h"

#include <QSettings>
#include <QSignalSpy>

#include <gtest/gtest.h>

namespace duvo::ui {
namespace {

using test::mac;
using test::titles;
using test::window;
using State = PickerMac::State;

// Keeps the order of the Macs, so comparing the ids checks the order as well.
std::vector<QString> ids(const std::vector<PickerMac>& macs) {
    std::vector<QString> list;
    for (const auto& m : macs) list.push_back(m.id);
    return list;
}

class PickerQueries : public testing::Test {
protected:
    // Members are initialised in the order they are declared, so this clears the store before the
    // model below reads it. After the model, or in SetUp, it would come too late and a choice from
    // an earlier test could leak in.
    bool forgotten = (QSettings().clear(), true);
    PickerModel model{true};
};

TEST_F(PickerQueries, ShownMacsFollowAChoiceThatNamesAPairedMac) {
    model.setMacs({mac("a"), mac("b")});
    // A choice that names no listed Mac is kept, not dropped: both Macs show for now, and x alone
    // once it is in the list.
    model.setSelectedMac(QString("x"));
    EXPECT_EQ(ids(model.shownMacs()), (std::vector<QString>{"a", "b"}));
    model.setMacs({mac("a"), mac("x")});
    EXPECT_EQ(ids(model.shownMacs()), (std::vector<QString>{"x"}));
}

TEST_F(PickerQueries, SearchTrimsBlanksAndFindsAppOrTitle) {
    // Window 1 matches by app, 2 by title, 3 by both and must still be found once, 4 by neither.
    PickerMac studio = mac("studio", State::online,
                           {window(1, "Mail", "Inbox"), window(2, "Notes", "Mailbox"), window(3, "Mail", "Mail Draft"),
                            window(4, "Safari", "News")});
    studio.launchable = {{"com.example.mailer", "Mailer", false}};
    PickerMac mini = mac("mini", State::connecting, {window(1, "Mail", "Other")});
    // Its name matches the query, so the Mac's state is all that keeps it out of the launches
    // below.
    mini.launchable = {{"com.example.mail", "Mail", false}};
    model.setMacs({studio, mini});

    // The last one is an em space, so trimming has to cover blanks beyond ASCII. Without trimming
    // to nothing and stopping there, an empty query would be contained in every text and find
    // everything.
    for (const char* blank : {"   ", "\t ", "\u2003"}) {
        model.setQuery(QString::fromUtf8(blank));
        EXPECT_TRUE(model.matches().empty()) << blank;
        EXPECT_TRUE(model.launchMatches().empty()) << blank;
    }
    model.setQuery(" mail ");
    std::vector<std::pair<QString, std::uint32_t>> found;
    for (const auto& match : model.matches()) found.emplace_back(match.mac.id, match.window.id);
    // Each window once, in the Macs' own order; a connecting Mac's windows count.
    EXPECT_EQ(found, (std::vector<std::pair<QString, std::uint32_t>>{{"studio", 1}, {"studio", 2}, {"studio", 3}, {"mini", 1}}));
    // Only online, unlocked Macs offer launches.
    ASSERT_EQ(model.launchMatches().size(), 1u);
    EXPECT_EQ(model.launchMatches()[0].app.name, "Mailer");
    studio.locked = true;
    model.setMacs({studio, mini});
    EXPECT_TRUE(model.launchMatches().empty());
}

TEST_F(PickerQueries, SearchIgnoresCaseAndCanonicalFormButNotAccents) {
    // The second row compares e followed by a combining accent with the single character é, which
    // are canonically equal. In the third, a plain e does not find é. The ß is the same on both
    // sides of the fourth; just the other letters change case.
    const std::tuple<const char*, const char*, bool> rows[] = {
        {"Caf\u00e9", "CAF\u00c9", true},
        {"Cafe\u0301", "caf\u00e9", true},
        {"Cafe", "caf\u00e9", false},
        {"Stra\u00dfe", "STRA\u00dfE", true},
    };
    for (const auto& [text, query, found] : rows) {
        SCOPED_TRACE(query);
        EXPECT_EQ(SearchText::contains(QString::fromUtf8(text), QString::fromUtf8(query)), found);
    }
}

TEST_F(PickerQueries, AppsGroupByBundleAndSortNamesNumericallyAndTitlesByCodePoint) {
    // Windows 1 and 3 share a bundle and become one app. Windows 2 and 4 have names that differ in
    // case alone but separate bundles, so they stay apart: four windows, three apps.
    const PickerMac studio = mac("s", State::online,
                                 {window(1, "Item 10", "b", "x.ten"), window(2, "Item 2", "C", "x.two"),
                                  window(3, "Item 10", "A", "x.ten"), window(4, "item 2", "z", "x.lower")});
    const auto apps = PickerModel::apps(studio);
    ASSERT_EQ(apps.size(), 3u);
    // Case decides only between otherwise equal names, upper case first.
    EXPECT_EQ(apps[0].name, "Item 2");
    EXPECT_EQ(apps[1].name, "item 2");
    // Digits compare as numbers, 2 before 10; plain text order would put "Item 10" first.
    EXPECT_EQ(apps[2].name, "Item 10");
    EXPECT_EQ(titles(apps[2].windows), (std::vector<QString>{"A", "b"}));
    EXPECT_EQ(apps[2].id(), "s/x.ten");
    EXPECT_TRUE(PickerModel::apps(mac("e")).empty());
}

TEST_F(PickerQueries, PlainOrderPutsUpperCaseFirst) {
    // The capitals have code points 65 to 90 and the small letters 97 to 122, so even Z comes
    // before a.
    EXPECT_TRUE(SearchText::plainLess("A", "b"));
    EXPECT_TRUE(SearchText::plainLess("Z", "a"));
    EXPECT_FALSE(SearchText::plainLess("a", "B"));
}

TEST_F(PickerQueries, OtherAppsLeaveOutAppsWithWindowsAndDuplicates) {
    PickerMac studio = mac("s", State::online, {window(1, "Mail", "Inbox", "m")});
    // "m" already has a window and "n" is listed twice. Notes stands before Calendar here, so the
    // expected order also shows the sorting by name.
    studio.launchable = {{"m", "Mail", false}, {"n", "Notes", false}, {"c", "Calendar", false}, {"n", "Notes", false}};
    std::vector<QString> names;
    for (const auto& app : PickerModel::otherApps(studio)) names.push_back(app.name);
    EXPECT_EQ(names, (std::vector<QString>{"Calendar", "Notes"}));
    // Each change breaks one condition, and one is enough to empty the list. The lambdas have
    // different types, so they are wrapped in one std::function type to fit a single list; a new
    // copy each round keeps the changes from adding up.
    for (auto blocked : {std::function<void(PickerMac&)>([](PickerMac& m) { m.locked = true; }),
                         std::function<void(PickerMac&)>([](PickerMac& m) { m.canShare = false; }),
                         std::function<void(PickerMac&)>([](PickerMac& m) { m.state = State::connecting; })}) {
        PickerMac copy = studio;
        blocked(copy);
        EXPECT_TRUE(PickerModel::otherApps(copy).empty());
    }
}

TEST_F(PickerQueries, PopoverMacFallsBackFromLastUsedToOnlineToFirst) {
    EXPECT_FALSE(model.popoverMac());
    model.setMacs({mac("a", State::offline), mac("b", State::online), mac("c", State::offline)});
    EXPECT_EQ(model.popoverMac()->id, "b");
    // The last used Mac wins even though it is offline and b is online.
    model.setLastUsedMac(QString("c"));
    EXPECT_EQ(model.popoverMac()->id, "c");
    model.setLastUsedMac(std::nullopt);
    // Connecting does not count as online, so the first in the list is taken.
    model.setMacs({mac("a", State::offline), mac("c", State::connecting)});
    EXPECT_EQ(model.popoverMac()->id, "a");
}

TEST_F(PickerQueries, OpenRemembersTheMacAndHandsOnTheIds) {
    const PickerMac studio = mac("s", State::online, {window(7, "Mail", "Inbox"), window(9, "Mail", "Draft")});
    model.setMacs({studio, mac("t", State::online, {window(7, "Notes", "Other Mac's 7")})});
    std::vector<std::pair<QString, std::vector<std::uint32_t>>> opened;
    model.onOpen = [&](const QString& id, const std::vector<std::uint32_t>& windows) { opened.emplace_back(id, windows); };
    // Without windows to open, the call stops before the callback and before the Mac is
    // remembered.
    model.open({}, studio);
    EXPECT_TRUE(opened.empty());
    EXPECT_FALSE(model.lastUsedMac());
    // Window numbers are per Mac: the view's call names the Mac, and only its windows open.
    model.openWindows("t", {7});
    // The ids come in a different order from the Mac's own list, 7 then 9, and must be handed on
    // as given.
    model.openWindows("s", {9, 7});
    ASSERT_EQ(opened.size(), 2u);
    EXPECT_EQ(opened[0], (std::pair<QString, std::vector<std::uint32_t>>{"t", {7}}));
    EXPECT_EQ(opened[1], (std::pair<QString, std::vector<std::uint32_t>>{"s", {9, 7}}));
    EXPECT_EQ(model.lastUsedMac(), QString("s"));
    EXPECT_EQ(QSettings().value("DuvoLastUsedMac").toString(), "s");
}

TEST_F(PickerQueries, LocalIconIsNeverNull) {
    // Callers can draw the result without checking it: an id with no installed app, and one shaped
    // like a path, still give an icon.
    EXPECT_FALSE(PickerModel::localIcon("org.example.not-installed").isNull());
    EXPECT_FALSE(PickerModel::localIcon("../../etc/passwd").isNull());
}

}  // namespace
}  // namespace duvo::ui
