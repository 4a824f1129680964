/*
 * Checks the picker's model as a store: which assignments send a change signal, which choices
 * reach QSettings and return in a new model, and what its actions hand to callbacks. A QSignalSpy
 * made after the starting values counts the signals of the step under test alone. Stored values
 * are read when a model is constructed, so a test that wants them read writes them first.
 */
#include "DuvoUI/Picker/PickerModel.h"

#include "Samples.h"

#include <QSettings>
#include <QSignalSpy>

#include <gtest/gtest.h>

namespace duvo::ui {
namespace {

using test::mac;
using test::window;

// Each test starts from empty preferences.
class PickerModelTest : public testing::Test {
protected:
    // A default QSettings opens the application's one shared store, so keys left by an earlier
    // test or run would otherwise reach the next model's constructor.
    void SetUp() override { QSettings().clear(); }
};

TEST_F(PickerModelTest, AnEqualCopyNotifiesNobody) {
    PickerModel model(true);
    model.setMacs({mac("a", PickerMac::State::online, {window(1, "Mail", "Inbox")})});
    QSignalSpy macs(&model, &PickerModel::macsChanged);
    QSignalSpy shown(&model, &PickerModel::shownMacsChanged);
    // A fresh copy of the same records.
    model.setMacs({mac("a", PickerMac::State::online, {window(1, "Mail", "Inbox")})});
    EXPECT_EQ(macs.count(), 0);
    EXPECT_EQ(shown.count(), 0);

    // This is a copy of the list, so the model still holds the old records to compare with. One
    // differing field is enough for a signal, and as no Mac is chosen the shown list changes along
    // with the full one.
    auto changed = model.macs();
    changed[0].latency = 12;
    model.setMacs(changed);
    EXPECT_EQ(macs.count(), 1);
    EXPECT_EQ(shown.count(), 1);
}

TEST_F(PickerModelTest, InDockComparesAsASet) {
    PickerModel model(true);
    model.setInDock({"a/x", "b/y"});
    QSignalSpy spy(&model, &PickerModel::inDockChanged);
    // Order alone is no change: both lists hold a/x and b/y. Dropping a/x below is one.
    model.setInDock({"b/y", "a/x"});
    EXPECT_EQ(spy.count(), 0);
    model.setInDock({"b/y"});
    EXPECT_EQ(spy.count(), 1);
}

TEST_F(PickerModelTest, EveryTrackedFieldNotifiesOnlyOnChange) {
    // The values in the rows have to differ from those of a new model, for instance false for
    // shareAvailable. A row that assigns the value already there would send no signal and fail.
    PickerModel model(true);
    // Each row sets one field twice to the same new value: one signal.
    const std::pair<const char*, std::function<void()>> rows[] = {
        {"shareThisMac", [&] { model.setShareThisMac(true); }},
        {"shareAvailable", [&] { model.setShareAvailable(false); }},
        {"shareStatus", [&] { model.setShareStatus("Waiting for a Mac to pair"); }},
        {"query", [&] { model.setQuery("mail"); }},
        {"columns", [&] { model.setColumns(6); }},
        {"problem", [&] { model.setProblem(QString("No network")); }},
        {"updateWaiting", [&] { model.setUpdateWaiting(QString("2.3")); }},
        {"inputs", [&] { model.setInputs({{"x", "USB"}}); }},
        {"iconsArrived", [&] { model.setIconsArrived(2); }},
    };
    QSignalSpy any(&model, &PickerModel::shareThisMacChanged);
    int signals_ = 0;
    for (const auto& [name, set] : rows) {
        SCOPED_TRACE(name);
        const QMetaObject* meta = model.metaObject();
        // The name must be that of the declared property. An unknown one gives index -1 and an
        // invalid property, so the spy would count nothing and the row would fail.
        const QMetaProperty property = meta->property(meta->indexOfProperty(name));
        QSignalSpy spy(&model, property.notifySignal());
        set();
        set();
        EXPECT_EQ(spy.count(), 1);
        ++signals_;
    }
    EXPECT_EQ(signals_, int(std::size(rows)));
}

TEST_F(PickerModelTest, RememberedFieldsAreWrittenOnEveryAssignment) {
    PickerModel model(true);
    model.setSelectedMac(QString("a"));
    // Removed behind the model's back, so that finding the key again proves a write by the second
    // assignment and not a leftover of the first.
    QSettings().remove("DuvoPickerMac");
    QSignalSpy spy(&model, &PickerModel::selectedMacChanged);
    // The same value notifies nobody but is still written.
    model.setSelectedMac(QString("a"));
    EXPECT_EQ(spy.count(), 0);
    EXPECT_EQ(QSettings().value("DuvoPickerMac").toString(), "a");
    // No value removes the key.
    model.setSelectedMac(std::nullopt);
    EXPECT_FALSE(QSettings().contains("DuvoPickerMac"));
    model.setLastUsedMac(QString("b"));
    EXPECT_EQ(QSettings().value("DuvoLastUsedMac").toString(), "b");
    model.setListView(true);
    EXPECT_TRUE(QSettings().value("DuvoPickerList").toBool());
}

TEST_F(PickerModelTest, ANewModelReadsTheRememberedChoices) {
    {
        // The inner scope destroys this object, which writes its values out, before the model is
        // constructed.
        QSettings settings;
        settings.setValue("DuvoPickerMac", "studio");
        settings.setValue("DuvoLastUsedMac", "mini");
    }
    PickerModel model(true);
    EXPECT_EQ(model.selectedMac(), QString("studio"));
    EXPECT_EQ(model.lastUsedMac(), QString("mini"));
    EXPECT_FALSE(model.listView());
    // A missing list choice is stored as false straight away.
    EXPECT_TRUE(QSettings().contains("DuvoPickerList"));
    EXPECT_FALSE(QSettings().value("DuvoPickerList").toBool());
}

// Letting the preferences go lasts for the whole process, so it runs in a process of its own.
TEST_F(PickerModelTest, AModelWithoutRememberingLetsThePreferencesGoForGood) {
    QSettings().setValue("DuvoPickerMac", "studio");
    // In this style the child process starts the test program again and runs this test from its
    // beginning, so it clears the store and writes "studio" itself before it reaches the block
    // below.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The second model asks to remember and assigns both choices, yet "studio" must stay stored
    // and the list key must stay absent. The child reports through its exit code, because a failed
    // expectation inside it would not count in the parent.
    EXPECT_EXIT(
        {
            PickerModel forgetful(false);
            PickerModel later(true);
            later.setSelectedMac(QString("mini"));
            later.setListView(true);
            const bool kept = !later.lastUsedMac() && QSettings().value("DuvoPickerMac").toString() == "studio" &&
                              !QSettings().contains("DuvoPickerList");
            std::exit(kept ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
    // The test's own process still remembers.
    PickerModel model(true);
    EXPECT_EQ(model.selectedMac(), QString("studio"));
}

TEST_F(PickerModelTest, CallbacksThatWereNeverSetDoNothing) {
    PickerModel model(true);
    model.refresh();
    model.retry("a");
    model.share(true);
    model.stopSharing(QUuid::createUuid().toString());
    model.chooseMicrophone("a", QVariant());
    model.setSound("a", 40);
    // There is no value to compare: getting here without a crash or an exception is the result.
    SUCCEED();
}

TEST_F(PickerModelTest, SliderValuesRoundHalfAwayFromZero) {
    PickerModel model(true);
    std::vector<std::optional<int>> sent;
    model.onSound = [&](const QString&, std::optional<int> volume) { sent.push_back(volume); };
    for (double value : {37.5, 37.4, 0.0, 100.0}) model.setSound("a", value);
    // NaN has no whole number to round to, so the call is dropped altogether. The callback does
    // not even get an empty value, which is why five calls leave four entries.
    model.setSound("a", std::numeric_limits<double>::quiet_NaN());
    // 37.5 goes up to 38 and 37.4 down to 37; both ends of the slider pass unchanged.
    EXPECT_EQ(sent, (std::vector<std::optional<int>>{38, 37, 0, 100}));
}

}  // namespace
}  // namespace duvo::ui
