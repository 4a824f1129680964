#include "DuvoPlatform/Support/DesktopSession.h"

#include "TestSupport.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QSysInfo>
#include <QTimer>

#include <gtest/gtest.h>

#include <csignal>
#include <optional>
#include <string>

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

// A VNC server counts only where it listens on port 5900 at an address another machine can
// reach: not on loopback, not on another port, not a connection that merely uses the port.
TEST(DesktopSession, VNCIsAListenerOnPort5900BeyondLoopback) {
    const std::string heading =
        "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n";
    const auto row = [](const std::string& local, const std::string& remote, const std::string& state) {
        return "   0: " + local + " " + remote + " " + state + " 00000000:00000000 00:00000000 00000000  1000        0 1\n";
    };
    const std::string anyV4 = "00000000:0000", anyV6 = "00000000000000000000000000000000:0000";
    const struct {
        const char* what;
        std::string table;
        bool serves;
    } rows[] = {
        {"every IPv4 address", row("00000000:170C", anyV4, "0A"), true},
        {"one LAN address", row("0100A8C0:170C", anyV4, "0A"), true},
        {"every IPv6 address", row("00000000000000000000000000000000:170C", anyV6, "0A"), true},
        {"IPv4 loopback", row("0100007F:170C", anyV4, "0A"), false},
        {"127.0.1.1", row("0101007F:170C", anyV4, "0A"), false},
        {"IPv6 loopback", row("00000000000000000000000001000000:170C", anyV6, "0A"), false},
        {"IPv4-mapped loopback", row("0000000000000000FFFF00000100007F:170C", anyV6, "0A"), false},
        {"display :1's port", row("00000000:170D", anyV4, "0A"), false},
        {"a connection from port 5900", row("0100A8C0:170C", "0200A8C0:D431", "01"), false},
        {"after a loopback listener", row("0100007F:170C", anyV4, "0A") + row("00000000:170C", anyV4, "0A"), true},
        {"nothing", "", false},
    };
    for (const auto& each : rows) EXPECT_EQ(DesktopSession::listensForVNC(heading + each.table), each.serves) << each.what;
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

// The process that owns a name on the session bus; 0 when nobody does.
pid_t ownerOf(const QString& name) {
    auto call = QDBusMessage::createMethodCall("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                               "GetConnectionUnixProcessID");
    call << name;
    const auto answer = QDBusConnection::sessionBus().call(call);
    if (answer.type() != QDBusMessage::ReplyMessage || answer.arguments().isEmpty()) return 0;
    return static_cast<pid_t>(answer.arguments().constFirst().toUInt());
}

// Stops a process until the scope ends.
struct Stopped {
    pid_t pid;
    explicit Stopped(pid_t stopped) : pid(stopped) { ::kill(pid, SIGSTOP); }
    ~Stopped() { ::kill(pid, SIGCONT); }
};

// A registry that does not answer in time (busy, or stopped for a moment) leaves the switch as
// it last read, whichever way that was: a moment's silence is no change of the person's setting.
TEST(DesktopSession, ARegistryThatDoesNotAnswerKeepsTheLastReading) {
    test::application();
    const pid_t owner = ownerOf("org.a11y.Bus");
    ASSERT_GT(owner, 0);
    for (const bool on : {true, false}) {
        SCOPED_TRACE(on ? "on" : "off");
        ASSERT_TRUE(setAccessibility(on));
        ASSERT_EQ(DesktopSession::accessibilityEnabled(), on);
        const Stopped stopped(owner);
        EXPECT_EQ(DesktopSession::accessibilityEnabled(), on);
        EXPECT_EQ(DesktopSession::accessibilityEnabled(), on);
    }
    ASSERT_TRUE(setAccessibility(false));
}


// Turning accessibility on is asked from a button: while the bus's owner is stopped the
// call returns with no answer and the event loop goes on; the answer comes once it runs again.
TEST(DesktopSession, TurningAccessibilityOnWaitsForNoAnswer) {
    test::application();
    ASSERT_TRUE(setAccessibility(false));
    const pid_t owner = ownerOf("org.a11y.Bus");
    ASSERT_GT(owner, 0);
    std::optional<std::string> failure;
    {
        const Stopped stopped(owner);
        DesktopSession::enableAccessibility([&](std::string answer) { failure = std::move(answer); });
        bool turned = false;
        QTimer::singleShot(0, [&] { turned = true; });
        ASSERT_TRUE(test::runUntil([&] { return turned; }));
        EXPECT_FALSE(failure) << "an answer came from a stopped bus";
    }
    ASSERT_TRUE(test::runUntil([&] { return failure.has_value(); }));
    EXPECT_EQ(*failure, "");
    EXPECT_TRUE(DesktopSession::accessibilityEnabled());
    ASSERT_TRUE(setAccessibility(false));
}

TEST(DesktopSession, TheLocalNameIsAvahisHostName) {
    test::application();
    // The test environment's avahi publishes under the machine's own name.
    EXPECT_EQ(DesktopSession::localHostName(), QSysInfo::machineHostName().toStdString() + ".local");
}

}  // namespace
}  // namespace duvo
