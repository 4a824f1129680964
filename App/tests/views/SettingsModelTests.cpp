/*
 * Checks the settings state without any user interface: the wording of the status lines, when a
 * change is signalled, and which callbacks the controls reach. The `mac` helper builds rows with
 * one fixed id and a last-seen time counted back from `now`, so the texts do not depend on the
 * real clock and rows built alike compare equal. State flows two ways: the owner writes it through
 * setters, which emit signals, and the user's controls go out through the callbacks. The signals
 * are counted by spies right after each call, with no event loop.
 */
#include "App/Settings/PairedMac.h"
#include "App/Settings/SettingsModel.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace duvo {
namespace {

const Date now{800'000'000};

PairedMac mac(std::optional<std::string> model, bool connected, std::vector<std::string> viewing,
              std::optional<double> secondsAgo) {
    PairedMac made;
    made.id = *Uuid::parse("6F9619FF-8B86-D011-B42D-00C04FC964FF");
    made.name = "Studio";
    made.model = std::move(model);
    made.connected = connected;
    made.viewing = std::move(viewing);
    // Without a value lastSeen stays unset, which the status line words as "not seen yet". With
    // 7200 it becomes 799'992'800, two hours before `now`.
    if (secondsAgo) made.lastSeen = Date{now.secondsSince2001 - *secondsAgo};
    return made;
}

TEST(PairedMac, AgoRoundsInWholeUnits) {
    // The unit is picked from the unrounded seconds and then the count is rounded: 3599 s still
    // counts as minutes, and 59.98 gives "60 min ago", while 3600 s gives "1 h ago". The unit
    // changes at 90 s, 3600 s and 129'600 s; the last is 1.5 days, hence "2 days ago".
    const std::vector<std::pair<double, std::string>> cases = {
        {-30, "just now"},     {0, "just now"},     {89, "just now"},      {89.9, "just now"},
        {90, "2 min ago"},     {149, "2 min ago"},  {3599, "60 min ago"},  {3600, "1 h ago"},
        {5399, "1 h ago"},     {5400, "2 h ago"},   {129'599, "36 h ago"}, {129'600, "2 days ago"},
    };
    for (const auto& [seconds, text] : cases) EXPECT_EQ(PairedMac::ago(seconds), text) << seconds;
    // A date far in the past still counts days, never an overflowed integer.
    const auto ancient = PairedMac::ago(1e300);
    // 1e300 / 86'400 is about 1.157e295, so the text begins with 1 and has 296 digits before the
    // suffix.
    EXPECT_EQ(ancient.front(), '1');
    EXPECT_TRUE(ancient.ends_with(" days ago"));
    EXPECT_GT(ancient.size(), 290u);
}

TEST(PairedMac, StatusLine) {
    // A connected row ignores lastSeen: the second case passes 60 and still reads "connected". The
    // prefix depends on the model holding a value, not on its text, so an empty model still puts
    // the separator in front.
    const std::vector<std::pair<PairedMac, std::string>> cases = {
        {mac("MacBook Pro", true, {"Safari", "Notes"}, std::nullopt), "MacBook Pro \u00B7 viewing Safari, Notes now"},
        {mac(std::nullopt, true, {}, 60), "connected"},
        {mac("iMac", true, {}, std::nullopt), "iMac \u00B7 connected"},
        {mac(std::nullopt, false, {}, std::nullopt), "not seen yet"},
        {mac(std::nullopt, false, {}, 180), "last seen 3 min ago"},
        {mac("Mac mini", false, {}, 7200), "Mac mini \u00B7 last seen 2 h ago"},
        {mac(std::string(), false, {}, std::nullopt), " \u00B7 not seen yet"},
    };
    for (const auto& [row, text] : cases) EXPECT_EQ(row.status(now), text);
}

TEST(SettingsModel, StartsWithItsDefaults) {
    SettingsModel model;
    EXPECT_FALSE(model.shareThisMac());
    EXPECT_TRUE(model.shareAvailable());
    EXPECT_EQ(model.visibleAs(), "");
    EXPECT_TRUE(model.screenRecording());
    EXPECT_TRUE(model.accessibility());
    EXPECT_EQ(model.port(), 9743);
    EXPECT_EQ(model.openNow(), 0);
    EXPECT_TRUE(model.paired().empty());
    EXPECT_TRUE(model.neverShare().empty());
    EXPECT_EQ(model.microphone(), MicrophoneRow::notInstalled);
    EXPECT_FALSE(model.microphoneProblem());
    // The callbacks do nothing until the owner sets them.
    model.share(true);
    model.revoke(QString::fromStdString(Uuid::random().text()));
    model.addApp();
}

// Each setter tells only of a real change; an in-place change of a list always tells.
TEST(SettingsModel, NotifiesOnlyOnChange) {
    SettingsModel model;
    QSignalSpy paired(&model, &SettingsModel::pairedChanged);
    QSignalSpy never(&model, &SettingsModel::neverShareChanged);
    QSignalSpy problem(&model, &SettingsModel::microphoneProblemChanged);
    QSignalSpy status(&model, &SettingsModel::shareStatusChanged);
    QSignalSpy sharing(&model, &SettingsModel::shareThisMacChanged);

    const auto row = mac("iMac", false, {}, 100);
    model.setPaired({row});
    model.setPaired({row});
    EXPECT_EQ(paired.count(), 1);
    auto seen = row;
    // The time takes part in the comparison, so the same id with a newer lastSeen is a change.
    seen.lastSeen = now;
    model.setPaired({seen});
    EXPECT_EQ(paired.count(), 2);
    model.modifyPaired([](std::vector<PairedMac>&) {});
    EXPECT_EQ(paired.count(), 3);

    model.modifyNeverShare([](std::vector<NeverShareApp>& apps) { apps.push_back({"org.gnome.Notes", "Notes"}); });
    EXPECT_EQ(never.count(), 1);
    // After the push above the list already equals this one, so nothing is emitted.
    model.setNeverShare({{"org.gnome.Notes", "Notes"}});
    EXPECT_EQ(never.count(), 1);

    // An empty problem is a value of its own: going from none to empty is a change, and so is
    // going back to none.
    model.setMicrophoneProblem(std::string());
    model.setMicrophoneProblem(std::string());
    EXPECT_EQ(problem.count(), 1);
    model.setMicrophoneProblem(std::nullopt);
    EXPECT_EQ(problem.count(), 2);

    // False is the default, so of these three calls just the middle one changes something.
    model.setShareThisMac(false);
    model.setShareThisMac(true);
    model.setShareThisMac(true);
    EXPECT_EQ(sharing.count(), 1);

    // The name and the window count feed one line and share its signal: one emission for each,
    // none for the repeated 2.
    model.setVisibleAs("Studio");
    model.setOpenNow(2);
    model.setOpenNow(2);
    EXPECT_EQ(status.count(), 2);
}

TEST(SettingsModel, ShareStatusLine) {
    // A count of 1 takes the singular and 0 the plural. An empty name keeps its quotation marks.
    EXPECT_EQ(SettingsModel::shareStatus("Studio", 0), "Visible as \u201CStudio\u201D \u00B7 0 windows open now");
    EXPECT_EQ(SettingsModel::shareStatus("Studio", 1), "Visible as \u201CStudio\u201D \u00B7 1 window open now");
    EXPECT_EQ(SettingsModel::shareStatus("Studio", 2), "Visible as \u201CStudio\u201D \u00B7 2 windows open now");
    EXPECT_EQ(SettingsModel::shareStatus("", 0), "Visible as \u201C\u201D \u00B7 0 windows open now");
}

// The pane's controls reach the callbacks with the row's id; an id that does not parse reaches none.
TEST(SettingsModel, ControlsCallBackWithTheMacsId) {
    SettingsModel model;
    // The model has no paired rows here, so the controls pass an id on without looking it up in
    // the list.
    const auto id = Uuid::random();
    std::vector<std::string> calls;
    model.onSound = [&](const Uuid& mac, bool on) { calls.push_back("sound " + mac.text() + (on ? " on" : " off")); };
    model.onRevoke = [&](const Uuid& mac) { calls.push_back("revoke " + mac.text()); };
    model.onRemoveApp = [&](const std::string& bundleID) { calls.push_back("remove " + bundleID); };
    model.onChoose = [&](const std::string& bundleID) { calls.push_back("choose " + bundleID); };
    model.setSound(QString::fromStdString(id.text()), false);
    model.setSound(QStringLiteral("not an id"), true);
    model.revoke(QString::fromStdString(id.text()));
    model.removeApp(QStringLiteral("org.gnome.Notes"));
    model.setChoices({{"org.gnome.Notes", "Notes"}});
    // An empty id dismisses the choices: the list is emptied and nothing is called. The next call
    // still reaches the callback although the list is empty by then, so the id is not checked
    // against the choices.
    model.choose(QString());
    EXPECT_TRUE(model.choices().empty());
    model.choose(QStringLiteral("org.gnome.Notes"));
    EXPECT_EQ(calls, (std::vector<std::string>{"sound " + id.text() + " off", "revoke " + id.text(),
                                               "remove org.gnome.Notes", "choose org.gnome.Notes"}));
}

}  // namespace
}  // namespace duvo
