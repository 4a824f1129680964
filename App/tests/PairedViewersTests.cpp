/*
 * Checks how the host loads, upgrades and saves its list of paired viewers, and how it reads
 * preferences that may arrive as text. The list is read when the controller is made, so a test
 * fills the store first and calls makeController afterwards. Results are then read from the host's
 * list and problem text, the store's write count and the log. Two settings, DuvoSoundKept and
 * DuvoClipboardOn, mark the one-time upgrades as done, and a test that wants no upgrade sets them
 * beforehand. The last two tests need no controller.
 */
#include "DuvoKit/Core/Json.h"
#include "DuvoPlatform/Support/Preferences.h"
#include "HostFixture.h"

#include <filesystem>
#include <fstream>

namespace duvo::test {
namespace {

using namespace std::chrono_literals;

// Both ids are fresh on each call, so two records made here stay distinct even with the same name.
TrustedViewer storedViewer(const std::string& name, Permissions permissions) {
    TrustedViewer viewer(Uuid::random(), Uuid::random(), name, std::string(64, 'a'), permissions, Date{700'000'000});
    return viewer;
}

void storeJson(FlakyStore& store, const Json& list) {
    const auto text = dumpJson(list);
    store.write(Bytes(text.begin(), text.end()), "trusted-viewers");
    // The count goes back to zero so that a test sees only the writes the controller makes, not
    // this one.
    store.writes = 0;
}

TEST_F(HostTest, NoStoredItemStartsEmptyAndSetsBothFlagsQuietly) {
    makeController(testOptions());
    EXPECT_TRUE(host->viewers().empty());
    EXPECT_EQ(host->problem(), std::nullopt);
    EXPECT_TRUE(QSettings().value("DuvoSoundKept").toBool());
    EXPECT_TRUE(QSettings().value("DuvoClipboardOn").toBool());
    EXPECT_EQ(store->writes, 0);
    EXPECT_TRUE(hostLines().empty());
}

// The text breaks off inside an object. The flags must stay unset, since setting them would mark
// the upgrades as done for records that were never read.
TEST_F(HostTest, AStoredItemThatIsNotJsonIsAProblemAndLeavesTheFlags) {
    const std::string broken = "[{\"id\": ";
    store->write(Bytes(broken.begin(), broken.end()), "trusted-viewers");
    makeController(testOptions());
    ASSERT_TRUE(host->problem());
    EXPECT_TRUE(host->problem()->starts_with("Couldn't read the paired Macs: ")) << *host->problem();
    EXPECT_EQ(countStarting("reading the paired viewers failed: "), 1u);
    EXPECT_FALSE(QSettings().contains("DuvoSoundKept"));
    EXPECT_FALSE(QSettings().contains("DuvoClipboardOn"));
}

// Records from before either permission existed get both; the item is written once per upgrade.
TEST_F(HostTest, OldRecordsGainSoundAndClipboardOnce) {
    Json list = Json::array();
    for (const auto* name : {"Atelier", "Bureau"}) {
        Json record = toJson(storedViewer(name, Permissions{.control = true}));
        // Removing the two keys gives a record that lacks the permissions, which is different from
        // one that states them as false. Control is kept, to show that the upgrade leaves it
        // alone.
        record["permissions"].erase("audio");
        record["permissions"].erase("clipboard");
        list.push_back(record);
    }
    storeJson(*store, list);
    makeController(testOptions());
    ASSERT_EQ(host->viewers().size(), 2u);
    for (const auto& viewer : host->viewers()) {
        EXPECT_TRUE(viewer.permissions.audio);
        EXPECT_TRUE(viewer.permissions.clipboard);
        EXPECT_TRUE(viewer.permissions.control);
    }
    // Two upgrades with one write each make 2, although two records changed in both; a write per
    // record would make 4.
    EXPECT_EQ(store->writes, 2);
    EXPECT_EQ(storedList(*store), host->viewers());
    EXPECT_EQ(hostLines(), (std::vector<std::string>{"paired Macs keep App sound (2)", "paired Macs share the clipboard (2)"}));
}

// The upgrades add what a record lacks; a permission the person turned off stays off.
TEST_F(HostTest, UpgradesNeverTurnOnWhatARecordStatesOff) {
    const auto quiet = storedViewer("Atelier", Permissions{.control = false, .clipboard = false, .audio = false});
    storeJson(*store, toJson(std::vector{quiet}));
    makeController(testOptions());
    ASSERT_EQ(host->viewers().size(), 1u);
    EXPECT_EQ(host->viewers()[0].permissions, quiet.permissions);
    EXPECT_EQ(storedList(*store)[0].permissions, quiet.permissions);
    // The upgrade counts as done even when it found nothing to add, so it does not run again.
    EXPECT_TRUE(QSettings().value("DuvoClipboardOn").toBool());
}

TEST_F(HostTest, SeenForADeviceNotStoredWritesNothing) {
    storeJson(*store, toJson(std::vector{storedViewer("Atelier", {})}));
    // With both flags set, making the controller writes nothing, and the counts below come from
    // the calls to seen alone.
    QSettings().setValue("DuvoSoundKept", true);
    QSettings().setValue("DuvoClipboardOn", true);
    makeController(testOptions());
    host->seen(Uuid::random());
    EXPECT_EQ(store->writes, 0);
    const auto id = host->viewers()[0].deviceID;
    host->seen(id, "Mac15,3");
    // The time and the model go to the store together, in one write.
    EXPECT_EQ(store->writes, 1);
    EXPECT_TRUE(host->viewers()[0].lastSeen);
    EXPECT_EQ(storedList(*store)[0].model, "Mac15,3");
}

TEST_F(HostTest, AFailedSaveKeepsTheListAndSaysSo) {
    makeController(testOptions());
    // Writes start to fail only once the controller is made, so the save below is what meets the
    // error.
    store->failWrites = true;
    EXPECT_FALSE(host->save({storedViewer("Atelier", {})}));
    // The new viewer is not kept in memory either, so the host's list does not run ahead of what
    // is stored.
    EXPECT_TRUE(host->viewers().empty());
    EXPECT_EQ(host->problem(), "Couldn't save the pairing: the store is full");
    EXPECT_TRUE(logged("saving the paired viewers failed: the store is full"));
}

TEST_F(HostTest, APairedViewerNotConnectedIsListedAsSuch) {
    storeJson(*store, toJson(std::vector{storedViewer("Atelier", {})}));
    makeController(testOptions());
    const auto summary = host->pairedNow();
    ASSERT_EQ(summary.size(), 1u);
    EXPECT_FALSE(summary[0].connected);
    EXPECT_TRUE(summary[0].viewing.empty());
}

// A whole number is multiplied by 1,000,000, so 25 gives 25,000,000. A value that is not accepted
// gives 60,000,000 instead of being rounded or cut short: 2.5 does not become 2.
TEST_F(HostTest, FloorCapTakesWholeMegabitsOnly) {
    EXPECT_EQ(HostController::floorCapFrom(QVariant(25)), 25'000'000);
    // The preferences file keeps the number as its text.
    EXPECT_EQ(HostController::floorCapFrom(QVariant(QString("25"))), 25'000'000);
    EXPECT_EQ(HostController::floorCapFrom(QVariant(QString(" 40 "))), 40'000'000);
    EXPECT_EQ(HostController::floorCapFrom(QVariant(QString("2.5"))), 60'000'000);
    EXPECT_EQ(HostController::floorCapFrom(QVariant(QString("25 Mbit/s"))), 60'000'000);
    EXPECT_EQ(HostController::floorCapFrom(QVariant(QString("inf"))), 60'000'000);
    // A QVariant holding true converts to the number 1, so Booleans have to be turned away by type
    // or this would be a cap of one megabit.
    EXPECT_EQ(HostController::floorCapFrom(QVariant(true)), 60'000'000);
    EXPECT_EQ(HostController::floorCapFrom(QVariant(2.5)), 60'000'000);
    EXPECT_EQ(HostController::floorCapFrom(QVariant()), 60'000'000);
    // As a double this is a whole number, but far beyond what an integer can hold, so a check for
    // fractions alone would let it through.
    EXPECT_EQ(HostController::floorCapFrom(QVariant(1e30)), 60'000'000);
}

// Written into the preferences file by hand, as the person or a test harness would, every value
// reads back as text; numbers and Booleans still count.
TEST_F(HostTest, PreferencesWrittenInTheFileReadAsTheirValues) {
    QSettings().sync();
    const auto file = std::filesystem::path(QSettings().fileName().toStdString());
    // The directory may not exist yet if no setting has been saved so far.
    std::filesystem::create_directories(file.parent_path());
    // The stream is a temporary that closes at the end of this statement, so the text is in the
    // file before the sync below reads it. QSettings keeps keys without a group under General.
    std::ofstream(file, std::ios::trunc) << "[General]\nDuvoFloorCapMbps=25\nDuvoAudio=false\nDuvoHoldOpening=1.5\n";
    QSettings settings;
    settings.sync();
    // The rest rests on the value arriving as text, so the test stops here if it does not.
    ASSERT_EQ(settings.value("DuvoFloorCapMbps").typeId(), QMetaType::QString);
    EXPECT_EQ(HostController::floorCapFrom(settings.value("DuvoFloorCapMbps")), 25'000'000);
    EXPECT_EQ(Preferences::boolean("DuvoAudio"), false);
    EXPECT_EQ(Preferences::number("DuvoHoldOpening"), 1.5);
    // Neither reader takes the other's kind: the text false is not the number 0, and 25 does not
    // count as true.
    EXPECT_EQ(Preferences::number("DuvoAudio"), std::nullopt);
    EXPECT_EQ(Preferences::boolean("DuvoFloorCapMbps"), std::nullopt);
}

}  // namespace
}  // namespace duvo::test
