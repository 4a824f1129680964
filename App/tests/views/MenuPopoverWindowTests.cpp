#include "App/Shell/Symbols.h"
#include "DuvoUI/Look/Look.h"
#include "DuvoUI/Picker/MenuPopoverWindow.h"
#include "DuvoUI/Picker/PickerModel.h"

#include "TestSupport.h"

#include <QGuiApplication>
#include <QQmlEngine>
#include <QQuickView>
#include <QScreen>
#include <QSettings>
#include <QTest>

#include <gtest/gtest.h>

namespace duvo {
namespace {

// The test environment's desktop has no tray: the popover drops into the top-right corner of
// the screen, and under an icon's place when one is known.
TEST(MenuPopoverWindow, WithoutATrayItStandsInTheTopRightCorner) {
    QSettings().clear();
    ui::PickerModel model(true);
    ui::Look look;
    ui::MenuPopoverWindow popover(model, look, [](QQmlEngine& engine) { Symbols::install(engine); });
    ASSERT_EQ(popover.view().status(), QQuickView::Ready);
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();

    popover.show(QRect());
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&popover.view()));
    EXPECT_EQ(popover.view().width(), 340);
    EXPECT_TRUE(test::runUntil([&] { return popover.view().position().y() == screen.top() + 8; }));
    EXPECT_EQ(popover.view().position().x(), screen.right() + 1 - 8 - 340);
    popover.hide();

    const QRect icon(screen.left() + 400, screen.top(), 24, 24);
    popover.show(icon);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&popover.view()));
    EXPECT_TRUE(test::runUntil([&] { return popover.view().position().y() == icon.bottom() + 1 + 4; }));
    EXPECT_EQ(popover.view().position().x(), icon.center().x() - 170);
    popover.hide();
}

}  // namespace
}  // namespace duvo
