#include "DuvoPlatform/Support/DesktopSession.h"

#include "TestSupport.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QSysInfo>

#include <gtest/gtest.h>

namespace duvo {
namespace {

// The test environment's screen saver (scripts/test-screensaver) locks when told.
bool setScreenSaver(bool active) {
    const QString name = "org.freedesktop.ScreenSaver";
    auto call = QDBusMessage::createMethodCall(name, "/org/freedesktop/ScreenSaver", name, "SetActive");
    call << active;
    return QDBusConnection::sessionBus().call(call).type() == QDBusMessage::ReplyMessage;
}

bool setAccessibility(bool on) {
    auto call = QDBusMessage::createMethodCall("org.a11y.Bus", "/org/a11y/bus", "org.freedesktop.DBus.Properties", "Set");
    call << QString("org.a11y.Status") << QString("IsEnabled") << QVariant::fromValue(QDBusVariant(on));
    return QDBusConnection::sessionBus().call(call).type() == QDBusMessage::ReplyMessage;
}

TEST(DesktopSession, LockedIsWhatTheScreenSaverSays) {
    test::application();
    ASSERT_TRUE(setScreenSaver(true));
    EXPECT_TRUE(DesktopSession::screenLocked());
    ASSERT_TRUE(setScreenSaver(false));
    EXPECT_FALSE(DesktopSession::screenLocked());
}

TEST(DesktopSession, AccessibilityIsTheRegistrysSwitch) {
    test::application();
    // Running alone is not enough: applications show nothing until the switch is on.
    ASSERT_TRUE(setAccessibility(false));
    EXPECT_FALSE(DesktopSession::accessibilityEnabled());
    ASSERT_TRUE(setAccessibility(true));
    EXPECT_TRUE(DesktopSession::accessibilityEnabled());
    // Other tests' applications start with the environment's default again.
    ASSERT_TRUE(setAccessibility(false));
}

TEST(DesktopSession, TheLocalNameIsAvahisHostName) {
    test::application();
    // The test environment's avahi publishes under the machine's own name.
    EXPECT_EQ(DesktopSession::localHostName(), QSysInfo::machineHostName().toStdString() + ".local");
}

}  // namespace
}  // namespace duvo
