// The application's own windows used from the keyboard alone: Tab reaches their buttons and
// switches, Space and Return press them, Escape closes the window or answers no.

#include "App/Shell/AddMacModel.h"
#include "App/Shell/MicrophonePanelModel.h"
#include "App/Shell/PairingPanelModel.h"

#include "TestSupport.h"
#include "ViewsFixture.h"

#include <QTest>

#include <gtest/gtest.h>

namespace duvo {
namespace {

using test::item;
using test::items;

// Presses Tab until `target` has the keyboard focus; false when a round of the window's
// controls never reaches it.
bool tabTo(QQuickWindow& window, QQuickItem* target) {
    window.requestActivate();
    if (!test::runUntil([&] { return window.isActive(); })) return false;
    for (int press = 0; press < 40 && window.activeFocusItem() != target; ++press) {
        QTest::keyClick(&window, Qt::Key_Tab);
        test::settle();
    }
    return window.activeFocusItem() == target;
}

void key(QQuickWindow& window, Qt::Key pressed) {
    QTest::keyClick(&window, pressed);
    test::settle();
}

TEST(Keyboard, MicrophonePanelButtonsTakeSpaceAndReturn) {
    MicrophonePanelModel model;
    std::vector<bool> answers;
    model.onAnswer = [&](bool install) { answers.push_back(install); };
    model.setRequest(MicrophonePanelModel::Request{"Studio", false});
    auto shown = test::show(QStringLiteral("qrc:/duvo/app/MicrophonePanelView.qml"),
                            {{"panel", QVariant::fromValue<QObject*>(&model)}});
    ASSERT_TRUE(shown.view);
    ASSERT_TRUE(tabTo(*shown.window, item(shown.view, "notNowButton")));
    key(*shown.window, Qt::Key_Space);
    ASSERT_TRUE(tabTo(*shown.window, item(shown.view, "installButton")));
    key(*shown.window, Qt::Key_Return);
    EXPECT_EQ(answers, (std::vector<bool>{false, true}));
}

// The person can go through the choices and confirm without the pointer; Escape still declines.
TEST(Keyboard, PairingPanelChoicesAndAnswers) {
    PairingPanelModel model;
    std::vector<std::tuple<bool, bool, bool>> confirmed;
    int declined = 0;
    model.onConfirm = [&](const std::string&, bool control, bool sound, bool clipboard) {
        confirmed.emplace_back(control, sound, clipboard);
    };
    model.onDecline = [&] { ++declined; };
    model.setRequest(PairingPanelModel::Request{"Studio", std::string("MacBook Air"), "192.0.2.14", "605172"});
    auto shown = test::show(QStringLiteral("qrc:/duvo/app/PairingPanelView.qml"),
                            {{"panel", QVariant::fromValue<QObject*>(&model)}});
    ASSERT_TRUE(shown.view);
    const auto rows = items(shown.view, "permissionRow");
    ASSERT_EQ(rows.size(), 3u);
    ASSERT_TRUE(tabTo(*shown.window, rows[1]));
    key(*shown.window, Qt::Key_Space);  // "Play app sound" off
    ASSERT_TRUE(tabTo(*shown.window, item(shown.view, "confirmButton")));
    key(*shown.window, Qt::Key_Space);
    ASSERT_EQ(confirmed.size(), 1u);
    EXPECT_EQ(confirmed[0], std::make_tuple(true, false, true));
    key(*shown.window, Qt::Key_Escape);
    EXPECT_EQ(declined, 1);
}

// Tab goes from the address field to Connect; Escape closes the window.
TEST(Keyboard, AddAMacConnectsAndCloses) {
    AddMacModel model;
    std::vector<std::string> connected;
    model.onConnect = [&](const std::string& address) { connected.push_back(address); };
    auto shown = test::show(QStringLiteral("qrc:/duvo/app/AddMacView.qml"), {{"macs", QVariant::fromValue<QObject*>(&model)}});
    ASSERT_TRUE(shown.view);
    ASSERT_TRUE(tabTo(*shown.window, item(shown.view, "addressField")));
    for (const char letter : std::string("studio.local")) QTest::keyClick(shown.window.get(), letter);
    test::settle();
    ASSERT_TRUE(tabTo(*shown.window, item(shown.view, "connectButton")));
    key(*shown.window, Qt::Key_Space);
    EXPECT_EQ(connected, (std::vector<std::string>{"studio.local"}));
    EXPECT_TRUE(shown.window->isVisible());
    key(*shown.window, Qt::Key_Escape);
    EXPECT_FALSE(shown.window->isVisible());
}

}  // namespace
}  // namespace duvo
