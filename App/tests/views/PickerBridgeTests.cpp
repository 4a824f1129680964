/*
 * Checks the rules that turn what this computer knows about other Macs into the rows of the
 * picker. Most tests fill a plain ViewerState and hand it to the static functions of PickerBridge,
 * so no controller is involved. Paired hosts, seen Macs and the per-host lists meet in one row
 * because they share a key string such as "Studio". The later tests build a bridge on null
 * controllers and a quiet shell, then look at its model, its list of unset members, the stored
 * share setting and its change signals.
 */
#include "App/Shell/PickerBridge.h"

#include "TestSupport.h"
#include "ViewsFixture.h"

#include <QSettings>
#include <QSignalSpy>

#include <gtest/gtest.h>

namespace duvo {
namespace {

using ui::PickerMac;

// The certificate differs from the name, so a test can tell which of the two an accent was worked
// out from.
TrustedHost trusted(const std::string& name, std::optional<int> accent) {
    TrustedHost host;
    host.certificate = "cert-" + name;
    host.name = name;
    host.accent = accent;
    return host;
}

// Id and name are one string, so seen("Studio") belongs to trusted("Studio") whichever of the two
// is matched.
Mac seen(const std::string& id, Mac::State state) {
    Mac mac;
    mac.id = id;
    mac.name = id;
    mac.state = state;
    return mac;
}

// Comparing the ids as one list checks membership, order and duplicates together.
std::vector<QString> ids(const std::vector<PickerMac>& macs) {
    std::vector<QString> list;
    for (const auto& mac : macs) list.push_back(mac.id);
    return list;
}

TEST(PickerBridge, MacsArePairedHostsThenConnectedOnesEachOnce) {
    PickerBridge::ViewerState state;
    state.hosts = {trusted("Studio", 3), trusted("Mini", std::nullopt)};
    // Studio is both paired and connected and must give one row. Laptop is connected but unpaired,
    // so it follows the paired hosts. Other is unpaired and still being checked, so it gets no
    // row.
    state.macs = {seen("Laptop", Mac::Connected{}), seen("Studio", Mac::Connected{}), seen("Other", Mac::Checking{})};
    const auto macs = PickerBridge::macs(state);
    EXPECT_EQ(ids(macs), (std::vector<QString>{"Studio", "Mini", "Laptop"}));
    // A stored accent wins. Without one a paired host takes its colour from the certificate, and
    // an unpaired Mac, which has no certificate here, from its own "Laptop" string.
    EXPECT_EQ(macs[0].accent, 3);
    EXPECT_EQ(macs[1].accent, MacAccent::fallback("cert-Mini"));
    EXPECT_EQ(macs[2].accent, MacAccent::fallback("Laptop"));
}

TEST(PickerBridge, AnOfflinePairedHostWithoutStateCanShareAndIsNotViewOnly) {
    PickerBridge::ViewerState state;
    state.hosts = {trusted("Mini", 1)};
    // A window list is present although no Mac was seen, so the empty list below comes from the
    // offline state and not from missing data.
    state.windowLists["Mini"] = {WindowInfo(4, "Mail", "mail", "Inbox", 800, 600)};
    const auto macs = PickerBridge::macs(state);
    ASSERT_EQ(macs.size(), 1u);
    EXPECT_EQ(macs[0].state, PickerMac::State::offline);
    EXPECT_TRUE(macs[0].windows.empty());  // only an online Mac carries windows
    EXPECT_TRUE(macs[0].canShare);
    EXPECT_FALSE(macs[0].viewOnly);
}

// The picker shows a paired host as every window of it shows it: one rule of the Mac's state,
// whether its link answers and whether it was found offline.
struct ShownCase {
    // Also becomes the suffix of the test's name, where GoogleTest wants unique names of letters,
    // digits and underscores, hence no spaces.
    const char* name;
    std::optional<Mac::State> state;  // none: not seen
    // Puts the host in the silent set: a Connected state alone then no longer counts as online.
    bool silent;
    // Puts the host in the foundOffline set, which turns a row that would show connecting into
    // offline.
    bool foundOffline;
    PickerMac::State shown;
};

class ShownTable : public ::testing::TestWithParam<ShownCase> {};

TEST_P(ShownTable, FollowsTheHostsOneState) {
    const auto& row = GetParam();
    PickerBridge::ViewerState state;
    state.hosts = {trusted("Studio", 1)};
    // With no state the list of seen Macs stays empty, which differs from a Mac seen as
    // Unavailable, though both show offline.
    if (row.state) state.macs = {seen("Studio", *row.state)};
    if (row.silent) state.silent.insert("Studio");
    if (row.foundOffline) state.foundOffline.insert("Studio");
    state.windowLists["Studio"] = {WindowInfo(4, "Mail", "mail", "Inbox", 800, 600)};
    // The application is another one than the window's, so it is not dropped from the launchable
    // list for having a window already.
    state.appLists["Studio"] = {AppInfo{"notes", "Notes"}};
    const auto macs = PickerBridge::macs(state);
    ASSERT_EQ(macs.size(), 1u);
    EXPECT_EQ(macs[0].state, row.shown);
    // Tiles only while online.
    const bool online = row.shown == PickerMac::State::online;
    EXPECT_EQ(macs[0].windows.size(), online ? 1u : 0u);
    EXPECT_EQ(macs[0].launchable.size(), online ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ShownTable,
    ::testing::Values(ShownCase{"Answering", Mac::Connected{}, false, false, PickerMac::State::online},
                      ShownCase{"Silent", Mac::Connected{}, true, false, PickerMac::State::connecting},
                      ShownCase{"SilentFoundOffline", Mac::Connected{}, true, true, PickerMac::State::offline},
                      ShownCase{"Checking", Mac::Checking{}, false, false, PickerMac::State::connecting},
                      ShownCase{"CheckingAfterFoundOffline", Mac::Checking{}, false, true, PickerMac::State::offline},
                      ShownCase{"Pairing", Mac::Pairing{}, false, false, PickerMac::State::connecting},
                      ShownCase{"Unavailable", Mac::Unavailable{"Not reachable right now."}, false, false,
                                PickerMac::State::offline},
                      ShownCase{"NotPaired", Mac::NotPaired{}, false, false, PickerMac::State::offline},
                      ShownCase{"NotSeen", std::nullopt, false, false, PickerMac::State::offline}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(PickerBridge, FieldsOfAnOnlineHost) {
    PickerBridge::ViewerState state;
    state.hosts = {trusted("Studio", 0)};
    state.macs = {seen("Studio", Mac::Connected{})};
    HostState host;
    host.screenRecording = true;
    // Control was granted but Accessibility is off, which separates the two causes of a view-only
    // Mac.
    host.accessibility = false;
    host.control = true;
    host.model = "ThinkStation";
    host.microphoneInUse = true;
    state.hostStates["Studio"] = host;
    state.windowLists["Studio"] = {WindowInfo(4, "Mail", "mail", "Inbox", 800, 600, std::string("DP-1"), true,
                                              WindowInfo::Place::minimized)};
    state.appLists["Studio"] = {{"mail", "Mail"}, {"notes", "Notes"}};
    // Matches the window's id 4, which is what marks that tile as open.
    state.openWindows["Studio"] = {4};
    state.launching["Studio"] = {"notes"};
    state.microphoneChoices["Studio"] = "usb";
    state.latencies["Studio"] = std::numeric_limits<double>::infinity();
    const auto mac = PickerBridge::macs(state).at(0);
    EXPECT_EQ(mac.state, PickerMac::State::online);
    EXPECT_TRUE(mac.viewOnly);  // Accessibility is missing over there
    // The reason text belongs to the choice made at pairing. Missing Accessibility makes the Mac
    // view-only without one.
    EXPECT_FALSE(mac.viewOnlyReason);
    // The two invisible characters isolate the name's writing direction, so a right-to-left name
    // cannot reorder the text around it.
    EXPECT_EQ(mac.model, QStringLiteral("\u2068ThinkStation\u2069"));
    EXPECT_FALSE(mac.latency);  // not finite: left out
    ASSERT_EQ(mac.windows.size(), 1u);
    EXPECT_TRUE(mac.windows[0].isOpen);
    EXPECT_TRUE(mac.windows[0].offStage);
    EXPECT_EQ(mac.windows[0].place, QString("Minimised"));
    EXPECT_EQ(mac.windows[0].display, QString("DP-1"));
    ASSERT_EQ(mac.launchable.size(), 1u);  // Mail has a window
    EXPECT_EQ(mac.launchable[0].bundleID, "notes");
    EXPECT_TRUE(mac.launchable[0].launching);
    EXPECT_TRUE(mac.microphoneInUse);

    // Accessibility stays off, so this also shows that the pairing choice supplies its reason when
    // both causes apply. The rows are computed on each call, hence the second one.
    state.hostStates["Studio"].control = false;
    const auto viewOnly = PickerBridge::macs(state).at(0);
    EXPECT_EQ(viewOnly.viewOnlyReason,
              QStringLiteral("\u2068Studio\u2069 allows this Mac to view its windows, not to use them. That was chosen when the two Macs "
                      "were paired."));
}

TEST(PickerBridge, ShareStatusTexts) {
    // Either flag being false settles the text alone, whatever Macs are connected or paired.
    EXPECT_EQ(PickerBridge::shareStatus(false, true, {"A"}, 2), "Other Macs can't open windows here");
    EXPECT_EQ(PickerBridge::shareStatus(true, false, {}, 2), "Other Macs can't open windows here");
    // Connected names take precedence over the paired count. Only with no names does the count
    // choose the text: 0 waits, 1 is singular, 2 is plural.
    EXPECT_EQ(PickerBridge::shareStatus(true, true, {"Air", "Mini"}, 2), QString::fromUtf8("Connected: \u2068Air\u2069, \u2068Mini\u2069"));
    EXPECT_EQ(PickerBridge::shareStatus(true, true, {}, 0), "Waiting for a Mac to pair");
    EXPECT_EQ(PickerBridge::shareStatus(true, true, {}, 1), "1 paired Mac can open windows");
    EXPECT_EQ(PickerBridge::shareStatus(true, true, {}, 2), "2 paired Macs can open windows");
}

TEST(PickerBridge, UpdateVersionIsCutBeforeTheBuild) {
    EXPECT_EQ(PickerBridge::updateVersion(std::string("2.3 (45)")), QString("2.3"));
    EXPECT_EQ(PickerBridge::updateVersion(std::string("2.4")), QString("2.4"));
    // No waiting update stays an absent value and does not become an empty string.
    EXPECT_FALSE(PickerBridge::updateVersion(std::nullopt));
}


// A bridge names each Shell member it was not given, and leaves no action of the model unset.
TEST(PickerBridge, NamesWhatItWasMadeWithout) {
    // Null controllers are not reported; only members of the Shell are.
    EXPECT_TRUE(PickerBridge(nullptr, nullptr, test::quietShell()).unwired().empty());
    auto shell = test::quietShell();
    shell.installUpdate = nullptr;
    shell.inputs = nullptr;
    // The vectors are compared in order, so the order in which the names are reported matters too.
    EXPECT_EQ(PickerBridge(nullptr, nullptr, shell).unwired(), (std::vector<std::string>{"installUpdate", "inputs"}));
    EXPECT_EQ(PickerBridge::Shell{}.missing().size(), 9u);
}

// An icon arriving for one application changes that application's image address only, so the
// other tiles keep their pictures instead of asking for them again.
TEST(PickerBridge, AnArrivingIconRedrawsOnlyItsOwnTiles) {
    PickerBridge bridge(nullptr, nullptr, test::quietShell());
    auto& model = bridge.model();
    const QString writer = model.iconAddress("org.example.Writer", model.iconsArrived());
    const QString atlas = model.iconAddress("org.example.Atlas", model.iconsArrived());
    model.iconChanged("org.example.Writer");
    // The current iconsArrived() is passed again on both lines, so Atlas's address has to stay the
    // same even if that value moved when Writer's icon came.
    EXPECT_NE(model.iconAddress("org.example.Writer", model.iconsArrived()), writer);
    EXPECT_EQ(model.iconAddress("org.example.Atlas", model.iconsArrived()), atlas);
}

TEST(PickerBridge, WithoutControllersTheShareFieldsShowNotSharingAndShareIsStillRemembered) {
    // Other tests store the same key, and a leftover true would let the last check pass without
    // share() writing anything.
    QSettings().remove("ShareThisMac");
    PickerBridge bridge(nullptr, nullptr, test::quietShell());
    bridge.start();
    EXPECT_FALSE(bridge.model().shareAvailable());
    EXPECT_FALSE(bridge.model().shareThisMac());
    EXPECT_EQ(bridge.model().shareStatus(), "Other Macs can't open windows here");
    bridge.model().share(true);
    EXPECT_TRUE(QSettings().value("ShareThisMac").toBool());
}

TEST(PickerBridge, AnUnchangedUpdateNotifiesNobody) {
    auto shell = test::quietShell();
    shell.updateWaiting = [] { return std::optional<std::string>("2.3 (45)"); };
    PickerBridge bridge(nullptr, nullptr, shell);
    bridge.start();
    // Shows that start() has already delivered the value, so the update() below has nothing new to
    // bring.
    EXPECT_EQ(bridge.model().updateWaiting(), QString("2.3"));
    // A spy on every notifying property of the model.
    std::vector<std::unique_ptr<QSignalSpy>> spies;
    const QMetaObject* meta = bridge.model().metaObject();
    // Starting at propertyOffset() skips the properties inherited from base classes.
    for (int index = meta->propertyOffset(); index < meta->propertyCount(); ++index)
        if (meta->property(index).hasNotifySignal())
            spies.push_back(std::make_unique<QSignalSpy>(&bridge.model(), meta->property(index).notifySignal()));
    bridge.update();
    // The failure message names the signal, as the spies are otherwise told apart only by
    // position.
    for (const auto& spy : spies) EXPECT_EQ(spy->count(), 0) << spy->signal().toStdString();
}

}  // namespace
}  // namespace duvo
