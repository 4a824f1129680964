#include "App/Shell/AddMacModel.h"
#include "App/Viewer/ViewerController.h"
#include "DuvoPlatform/Secrets/FileStore.h"

#include "TestSupport.h"
#include "ViewsFixture.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <vector>

namespace duvo {
namespace {

using test::item;
using test::items;
using test::placed;

const QString addMacView = QStringLiteral("qrc:/duvo/app/AddMacView.qml");

int visibleCount(const std::vector<QQuickItem*>& found) {
    int count = 0;
    for (QQuickItem* each : found) count += each->isVisible();
    return count;
}

// What each state shows: subtitle, the control at the row's end, the tint and the code area.
TEST(AddMacModel, RowsFollowTheState) {
    struct Case {
        Mac::State state;
        std::optional<std::string> model;
        std::string subtitle;
        const char* trailing;
        bool tinted;
        const char* code;
    };
    const std::vector<Case> cases = {
        {Mac::Checking{}, std::string("iMac"), "\u2068iMac\u2069 \u00B7 Checking\u2026", "", false, ""},
        {Mac::NotPaired{}, std::string("Mac mini"), "\u2068Mac mini\u2069 \u00B7 Not added yet", "connect", false, ""},
        {Mac::Unavailable{"Not reachable right now."}, std::nullopt, "Not reachable right now.", "connect", false, ""},
        {Mac::Pairing{}, std::nullopt, "Connecting\u2026", "", true, ""},
        {Mac::Pairing{std::string("605172")}, std::string("MacBook Air"), "\u2068MacBook Air\u2069 \u00B7 Waiting for codes to match", "",
         true, "605172"},
        {Mac::Connected{}, std::nullopt, "Already added", "connected", false, ""},
    };
    AddMacModel model;
    std::vector<Mac> macs;
    for (std::size_t index = 0; index < cases.size(); ++index)
        macs.push_back(Mac{"mac" + std::to_string(index), "Mac " + std::to_string(index), cases[index].state, cases[index].model});
    model.setMacs(macs);
    ASSERT_EQ(model.rowCount(), int(cases.size()));
    for (std::size_t index = 0; index < cases.size(); ++index) {
        SCOPED_TRACE(index);
        const QModelIndex at = model.index(int(index));
        EXPECT_EQ(model.data(at, AddMacModel::SubtitleRole).toString().toStdString(), cases[index].subtitle);
        EXPECT_EQ(model.data(at, AddMacModel::TrailingRole).toString(), QString::fromLatin1(cases[index].trailing));
        EXPECT_EQ(model.data(at, AddMacModel::TintedRole).toBool(), cases[index].tinted);
        EXPECT_EQ(model.data(at, AddMacModel::CodeRole).toString(), QString::fromLatin1(cases[index].code));
        EXPECT_EQ(model.data(at, AddMacModel::LastRole).toBool(), index + 1 == cases.size());
    }
}

TEST(AddMacModel, AddressesLoseOnlyBlanksAtTheEnds) {
    const std::vector<std::pair<QString, QString>> cases = {
        {QStringLiteral("  studio.local\t"), QStringLiteral("studio.local")},
        {QStringLiteral("\u00A0\u2003192.0.2.5:9800\u3000"), QStringLiteral("192.0.2.5:9800")},
        {QStringLiteral("a b"), QStringLiteral("a b")},
        {QStringLiteral("\nstudio\n"), QStringLiteral("\nstudio\n")},
        {QStringLiteral(" \t "), QString()},
    };
    for (const auto& [typed, kept] : cases) EXPECT_EQ(AddMacModel::trimmed(typed), kept) << typed.toStdString();
}

// Rows in the viewer's order, a divider between rows and none after the last; with no Macs
// only "Looking for Macs…", at least 56 high.
TEST(AddMacView, ListShowsRowsWithDividersBetween) {
    AddMacModel model;
    auto shown = test::show(addMacView, {{"macs", QVariant::fromValue<QObject*>(&model)}});
    ASSERT_TRUE(shown.view);
    EXPECT_EQ(shown.window->width(), 460);
    QQuickItem* looking = item(shown.view, "lookingForMacs");
    ASSERT_TRUE(looking);
    EXPECT_GE(looking->height(), 56);
    EXPECT_EQ(visibleCount(items(shown.view, "divider")), 0);
    EXPECT_TRUE(item(shown.view, "spinner")->isVisible());

    for (int count : {1, 3}) {
        SCOPED_TRACE(count);
        std::vector<Mac> macs;
        for (int index = 0; index < count; ++index)
            macs.push_back(Mac{"id" + std::to_string(index), "Mac " + std::to_string(index), Mac::NotPaired{}, std::nullopt});
        model.setMacs(macs);
        test::settle();
        EXPECT_FALSE(looking->isVisible());
        auto rows = items(shown.view, "macRow");
        ASSERT_EQ(int(rows.size()), count);
        EXPECT_EQ(visibleCount(items(shown.view, "divider")), count - 1);
        for (int index = 0; index + 1 < count; ++index)
            EXPECT_LT(placed(rows[std::size_t(index)]).top(), placed(rows[std::size_t(index) + 1]).top());
    }
}

// The code area's tiles are 40 × 52, six apart, the groups ten apart; its buttons and the
// row's "Connect" each make their one call with the row's id.
TEST(AddMacView, RowButtonsCallTheViewer) {
    AddMacModel model;
    std::vector<std::string> calls;
    model.onPair = [&](const std::string& id) { calls.push_back("pair " + id); };
    model.onCancel = [&](const std::string& id) { calls.push_back("cancel " + id); };
    model.onConfirm = [&](const std::string& id) { calls.push_back("confirm " + id); };
    model.setMacs({{"kitchen", "Kitchen", Mac::Pairing{std::string("605172")}, std::nullopt},
                   {"studio", "Studio", Mac::NotPaired{}, std::nullopt}});
    auto shown = test::show(addMacView, {{"macs", QVariant::fromValue<QObject*>(&model)}});

    auto tiles = items(shown.view, "tile");
    ASSERT_EQ(tiles.size(), 6u);
    const std::vector<qreal> gaps = {6, 6, 10, 6, 6};
    for (std::size_t index = 0; index < tiles.size(); ++index) {
        EXPECT_EQ(tiles[index]->width(), 40);
        EXPECT_EQ(tiles[index]->height(), 52);
        if (index + 1 < tiles.size()) {
            EXPECT_EQ(placed(tiles[index + 1]).left() - placed(tiles[index]).right(), gaps[index]);
        }
    }
    test::click(item(shown.view, "codesMatchButton"));
    test::click(item(shown.view, "cancelButton"));
    test::click(item(shown.view, "rowConnectButton"));
    EXPECT_EQ(calls, (std::vector<std::string>{"confirm kitchen", "cancel kitchen", "pair studio"}));
}

// "Codes Match" confirms the code shown and then says it waits for the other Mac; a code that
// changed under the click, or a second click, confirms nothing.
TEST(AddMacView, CodesMatchConfirmsTheShownCodeOnceAndWaits) {
    AddMacModel model;
    int confirmations = 0;
    model.onConfirm = [&](const std::string&) { ++confirmations; };
    model.setMacs({{"kitchen", "Kitchen", Mac::Pairing{std::string("605172")}, std::nullopt}});
    auto shown = test::show(addMacView, {{"macs", QVariant::fromValue<QObject*>(&model)}});

    model.confirmPairing("kitchen", "111111");
    EXPECT_EQ(confirmations, 0);
    QQuickItem* button = item(shown.view, "codesMatchButton");
    test::click(button);
    EXPECT_EQ(confirmations, 1);
    EXPECT_FALSE(button->isEnabled());
    EXPECT_EQ(button->property("title").toString(), QStringLiteral("Waiting\u2026"));
    test::click(button);
    EXPECT_EQ(confirmations, 1);

    // A new code (the pairing started again) is compared and confirmed afresh.
    model.setMacs({{"kitchen", "Kitchen", Mac::Pairing{std::string("204518")}, std::nullopt}});
    test::settle();
    button = item(shown.view, "codesMatchButton");
    EXPECT_TRUE(button->isEnabled());
    EXPECT_EQ(button->property("title").toString(), QStringLiteral("Codes Match"));
}

// A typed address goes out trimmed, by Return or the button; blanks alone cannot be sent; the
// field keeps what was typed; the problem shows in red while it is set.
TEST(AddMacView, TypedAddressConnects) {
    AddMacModel model;
    std::vector<std::string> connected;
    model.onConnect = [&](const std::string& address) { connected.push_back(address); };
    auto shown = test::show(addMacView, {{"macs", QVariant::fromValue<QObject*>(&model)}});
    QQuickItem* field = item(shown.view, "addressField");
    QQuickItem* button = item(shown.view, "connectButton");
    ASSERT_TRUE(field && button);
    EXPECT_FALSE(button->isEnabled());

    field->setProperty("text", QStringLiteral("   "));
    test::settle();
    EXPECT_FALSE(button->isEnabled());
    field->forceActiveFocus();
    test::press(*shown.window, Qt::Key_Return);
    EXPECT_TRUE(connected.empty());

    field->setProperty("text", QStringLiteral("  studio.local "));
    test::settle();
    EXPECT_TRUE(button->isEnabled());
    test::press(*shown.window, Qt::Key_Return);
    test::click(button);
    EXPECT_EQ(connected, (std::vector<std::string>{"studio.local", "studio.local"}));
    EXPECT_EQ(field->property("text").toString(), QStringLiteral("  studio.local "));

    EXPECT_EQ(visibleCount(items(shown.view, "problem")), 0);
    model.setProblem("\u201cx\u201d isn't an address Duvo can connect to.");
    test::settle();
    EXPECT_EQ(visibleCount(items(shown.view, "problem")), 1);
    model.setProblem(std::nullopt);
    test::settle();
    EXPECT_EQ(visibleCount(items(shown.view, "problem")), 0);
}


// Bridged to a real viewer controller: its Macs become rows in its order, a typed address
// reaches its connect, and its problem text shows and goes with it.
TEST(AddMacModel, FollowsTheViewerController) {
    QTemporaryDir folder;
    auto store = std::make_shared<FileStore>(std::filesystem::path(folder.path().toStdString()));
    auto viewer = ViewerController::make(store, "Atelier", Uuid::random(), "");
    AddMacModel model;
    viewer->setMacs({{"studio", "Studio", Mac::NotPaired{}, std::string("Mac Studio")}});
    model.follow(viewer);
    ASSERT_EQ(model.count(), 1);
    EXPECT_EQ(model.data(model.index(0), AddMacModel::SubtitleRole).toString(), QStringLiteral("\u2068Mac Studio\u2069 \u00B7 Not added yet"));

    viewer->setMacs({{"den", "Den", Mac::Connected{}, std::nullopt}, {"studio", "Studio", Mac::NotPaired{}, std::nullopt}});
    ASSERT_EQ(model.count(), 2);
    EXPECT_EQ(model.data(model.index(0), AddMacModel::NameRole).toString(), QStringLiteral("\u2068Den\u2069"));

    model.connectTo(QStringLiteral("  not an address at all  "));
    ASSERT_FALSE(model.problem().isEmpty());
    EXPECT_TRUE(model.problem().contains(QStringLiteral("\u201cnot an address at all\u201d"))) << model.problem().toStdString();

    // Pairing by a row's button acts only for a Mac found nearby: nothing changes here.
    const auto before = viewer->macs();
    model.pair(QStringLiteral("studio"));
    EXPECT_EQ(viewer->macs(), before);
    viewer->shutdown();
}

}  // namespace
}  // namespace duvo
