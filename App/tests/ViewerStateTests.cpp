/*
 * Checks what the viewer controller makes of its stored pairings and preferences, and how its list
 * of Macs changes and notifies. The fixture gives each test a store whose contents, writes and
 * read failures the test can set or see, and a count of notifications. Stored lists and
 * preferences are put in place before makeViewer, because the tests expect them to have been read
 * when it returns. The later tests drive the list through setState, setMacs, previewPairing and
 * update.
 */
#include "DuvoKit/Core/Json.h"
#include "ViewerFixture.h"

#include "DuvoPlatform/Secrets/Secrets.h"

namespace duvo::test {
namespace {

TEST_F(ViewerTest, StartsWithoutPairedHostsWhenNoneAreStored) {
    makeViewer();
    EXPECT_TRUE(viewer->hosts().empty());
    EXPECT_EQ(viewer->problem(), std::nullopt);
    EXPECT_TRUE(viewer->macs().empty());
    EXPECT_EQ(viewer->linkCount(), 0u);
}

TEST_F(ViewerTest, AStoredListThatCannotBeReadIsNeverOverwritten) {
    // Well-formed JSON of the wrong shape: the certificate is a number where TrustedHost holds a
    // string, so decoding the list fails rather than parsing it.
    const std::string damaged = "[{\"certificate\": 7}]";
    store->write(Bytes(damaged.begin(), damaged.end()), Secrets::trustedHostsAccount);
    makeViewer();
    EXPECT_TRUE(viewer->hosts().empty());
    ASSERT_TRUE(viewer->problem());
    EXPECT_TRUE(viewer->problem()->starts_with("Couldn't read the paired Macs: "));
    EXPECT_EQ(countStarting("reading the paired hosts failed: "), 1u);

    // A pairing made in this run would replace the list whole: it is kept in memory only.
    const auto writes = store->writes;
    EXPECT_FALSE(viewer->save({TrustedHost{.certificate = std::string(64, 'a'), .token = "t", .name = "Studio"}}));
    EXPECT_EQ(store->writes, writes);
    EXPECT_EQ(store->stored("trusted-hosts"), damaged);
    EXPECT_TRUE(viewer->hosts().empty());
    EXPECT_TRUE(viewer->problem()->starts_with("Couldn't save the pairing: "));
}

TEST_F(ViewerTest, AStoreThatFailsToReadKeepsItsPairs) {
    const std::vector<TrustedHost> list{TrustedHost{.certificate = std::string(64, 'a'), .token = "t", .name = "Studio"}};
    const auto text = dumpJson(toJson(list));
    store->write(Bytes(text.begin(), text.end()), Secrets::trustedHostsAccount);
    // The stored text itself is good here; the read alone fails, so an empty hosts() must not be
    // taken for an empty store.
    store->failReads = true;
    makeViewer();
    EXPECT_TRUE(viewer->hosts().empty());
    // Even an empty list is refused: accepting it would wipe the pair that could not be read.
    EXPECT_FALSE(viewer->save({}));
    EXPECT_EQ(store->stored("trusted-hosts"), text);
}

TEST_F(ViewerTest, APreferenceOfAnotherShapeIsAbsent) {
    QSettings().setValue("DuvoMacSounds", QVariantList{1, 2});
    QSettings().setValue("DuvoMicrophones", QVariantMap{{"Studio", "mic-1"}});
    makeViewer();
    EXPECT_TRUE(viewer->macSounds().empty());
    EXPECT_EQ(viewer->microphoneChoices(), (std::map<std::string, std::string>{{"Studio", "mic-1"}}));
}

TEST_F(ViewerTest, SetStateAppendsUnknownMacsAndChangesOnlyTheStateOfKnownOnes) {
    makeViewer();
    viewer->setState("10.0.0.5", Mac::Checking{});
    viewer->setState("Studio", Mac::Pairing{}, "Studio Mac");
    // The name counts when a Mac is first added. This id is known, so "Another name" is dropped
    // and the Mac keeps its id as its name.
    viewer->setState("10.0.0.5", Mac::Unavailable{"Not reachable right now."}, "Another name");
    ASSERT_EQ(viewer->macs().size(), 2u);
    EXPECT_EQ(viewer->macs()[0], (Mac{"10.0.0.5", "10.0.0.5", Mac::Unavailable{"Not reachable right now."}, {}}));
    EXPECT_EQ(viewer->macs()[1], (Mac{"Studio", "Studio Mac", Mac::Pairing{}, {}}));
}

// The change rule: a whole new value notifies only when it differs; a change in place always.
TEST_F(ViewerTest, AnEqualWriteNotifiesNobodyAndSetStateAlwaysNotifies) {
    makeViewer();
    viewer->setState("Studio", Mac::Checking{});
    EXPECT_EQ(notifications, 1);
    viewer->setMacs(viewer->macs());
    EXPECT_EQ(notifications, 1);
    // The same state again still counts, taking the notifications from 1 to 2, whereas the equal
    // setMacs above left them at 1.
    viewer->setState("Studio", Mac::Checking{});
    EXPECT_EQ(notifications, 2);
    auto changed = viewer->macs();
    changed[0].model = "Mac14,2";
    viewer->setMacs(changed);
    EXPECT_EQ(notifications, 3);
}

TEST_F(ViewerTest, ANewLinkStartsAnsweringWithItsIdAsNameAndTheFirstAccent) {
    const HostLink link("Studio", nullptr, ViewerHandshake::Mode::reconnect, 12.5);
    EXPECT_EQ(link.hostName, "Studio");
    EXPECT_EQ(link.accent, MacAccent::palette[0]);
    EXPECT_TRUE(link.responding);
    EXPECT_EQ(link.lastHeard, 12.5);
    EXPECT_FALSE(link.authenticated);
    EXPECT_FALSE(link.clock->clock.roundTrip());
}

TEST_F(ViewerTest, ThePairingPreviewAddsOneSampleMacWithItsCode) {
    makeViewer();
    viewer->setState("Studio", Mac::Checking{});
    viewer->previewPairing();
    ASSERT_EQ(viewer->macs().size(), 2u);
    EXPECT_EQ(viewer->macs()[1], (Mac{"preview", "Sample Mac", Mac::Pairing{"605172"}, "MacBook Pro"}));
    // An update with nothing in it clears both the sample and Studio, which was there through
    // setState alone.
    viewer->update({});
    EXPECT_TRUE(viewer->macs().empty());
}

}  // namespace
}  // namespace duvo::test
