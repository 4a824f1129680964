#include "DuvoPlatform/Support/BusNameWatch.h"

#include "DuvoKit/Core/Uuid.h"
#include "TestSupport.h"

#include <QDBusConnection>
#include <QDBusMessage>

#include <gtest/gtest.h>

namespace duvo {
namespace {

// Takes or gives up a name on another connection, waiting for the bus's answer without
// turning this thread's event loop.
bool own(QDBusConnection& connection, const QString& name, bool take) {
    auto call = QDBusMessage::createMethodCall("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                               take ? "RequestName" : "ReleaseName");
    call << name;
    if (take) call << 4u;  // DBUS_NAME_FLAG_DO_NOT_QUEUE
    return connection.call(call, QDBus::Block).type() == QDBusMessage::ReplyMessage;
}

// The answer follows the bus's notices of the name's owner: between two turns of the event
// loop it stays what the bus last said, however often it is asked.
TEST(BusNameWatch, FollowsTheOwnerFromTheBusesNotices) {
    test::application();
    const QString name = QString::fromStdString("com.fenwarik.duvo.test.w" + Uuid::random().text().substr(0, 8));
    auto other = QDBusConnection::connectToBus(QDBusConnection::SessionBus, "bus-name-watch-owner");
    ASSERT_TRUE(other.isConnected());
    BusNameWatch watch(name);
    EXPECT_FALSE(watch.hasOwner());

    ASSERT_TRUE(own(other, name, true));
    EXPECT_FALSE(watch.hasOwner());
    EXPECT_TRUE(test::runUntil([&] { return watch.hasOwner(); }));

    ASSERT_TRUE(own(other, name, false));
    EXPECT_TRUE(watch.hasOwner());
    EXPECT_TRUE(test::runUntil([&] { return !watch.hasOwner(); }));
    QDBusConnection::disconnectFromBus("bus-name-watch-owner");
}

// A name that already has an owner when the watch begins is found by the first question.
TEST(BusNameWatch, TheFirstUseAsksOnce) {
    test::application();
    const QString name = QString::fromStdString("com.fenwarik.duvo.test.w" + Uuid::random().text().substr(0, 8));
    auto other = QDBusConnection::connectToBus(QDBusConnection::SessionBus, "bus-name-watch-first");
    ASSERT_TRUE(own(other, name, true));
    BusNameWatch watch(name);
    EXPECT_TRUE(watch.hasOwner());
    QDBusConnection::disconnectFromBus("bus-name-watch-first");
}

}  // namespace
}  // namespace duvo
