// The real duvo-app-helper on a private session bus, with a stand-in Duvo on that bus and a
// stand-in handler of "duvo-app" URLs in a private applications folder.

#include "DuvoKit/Companions/AppBus.h"
#include "DuvoKit/Companions/DockApp.h"

#include "PrivateBus.h"
#include "TestSupport.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusVirtualObject>
#include <QProcess>
#include <QProcessEnvironment>

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <fstream>

namespace duvo {
namespace {

// The fixture writes the desktop entry under this id. On the bus the copy appears as
// com.fenwarik.duvo.app.h1f, the name DockApp::busName makes of it.
const std::string copyID = "com.fenwarik.duvo.app.1f";
const std::string copyToken = "5f0c8e2a9b7d41c3a6e5f4d3c2b1a098";

QString qt(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

// Duvo as the copies see it: owns the application's name and records what it is asked.
class FakeDuvo : public QDBusVirtualObject {
public:
    std::vector<std::string> opened;
    std::vector<std::pair<std::string, std::string>> quits;

    QString introspect(const QString&) const override { return {}; }
    // Records "Open" URLs and the host and app of each "quit", in order of arrival. Both the
    // member and its interface must match, so a call sent to the wrong interface is not recorded.
    // Returning false leaves the message unhandled, and Qt then answers it with an error.
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        if (message.member() == "Open" && message.interface() == qt(AppBus::applicationInterface)) {
            for (const auto& url : message.arguments().value(0).toStringList()) opened.push_back(url.toStdString());
        } else if (message.member() == "quit" && message.interface() == qt(AppBus::dockInterface)) {
            quits.emplace_back(message.arguments().value(0).toString().toStdString(),
                               message.arguments().value(1).toString().toStdString());
        } else {
            return false;
        }
        // The interface is virtual, so Qt sends no reply by itself; without this one a waiting
        // caller would run into its timeout.
        connection.send(message.createReply());
        return true;
    }
};

class HelperProgram : public ::testing::Test {
protected:
    // Keep the order of these members, since they initialise from top to bottom: root needs
    // temporary, the two paths below it need root, and both connections need the address of bus.
    test::PrivateBus bus;
    QTemporaryDir temporary;
    std::filesystem::path root = temporary.path().toStdString();
    std::filesystem::path applications = root / "data" / "applications";
    std::filesystem::path handled = root / "handled-urls.txt";
    std::vector<std::unique_ptr<QProcess>> helpers;
    FakeDuvo duvo;
    // Qt keeps connections by name and hands back the existing one when a name is used again. The
    // shared counter keeps them apart: the first fixture gets fake-duvo-0 and stranger-1, the
    // second fake-duvo-2 and stranger-3.
    QDBusConnection duvoBus = QDBusConnection::connectToBus(bus.address(), "fake-duvo-" + QString::number(serial++));
    QDBusConnection stranger = QDBusConnection::connectToBus(bus.address(), "stranger-" + QString::number(serial++));
    static inline int serial = 0;

    HelperProgram() {
        test::application();
        std::filesystem::create_directories(applications);
        std::filesystem::create_directories(root / "config");
        std::filesystem::create_directories(root / "system-data");
        std::filesystem::create_directories(root / "home");
        // The stream is a temporary, so the entry is flushed and closed at the end of the
        // statement, before a test can start a helper that reads it.
        std::ofstream(applications / (copyID + ".desktop"))
            << "[Desktop Entry]\nType=Application\nName=Calc (Studio)\nExec=duvo-app-helper " << copyID
            << "\nX-Duvo-HostDevice=Studio\nX-Duvo-AppBundleID=org.gnome.Calculator\nX-Duvo-Token=" << copyToken << "\n";
        // The desktop replaces %u with the URL, so RecordURL receives the two arguments it insists
        // on, the file and the URL. The MimeType line declares it a handler of the scheme, and
        // mimeapps.list below makes it the default one.
        std::ofstream(applications / "duvo-url-recorder.desktop")
            << "[Desktop Entry]\nType=Application\nName=Recorder\nExec=" << test::helperPath("RecordURL") << " "
            << handled.string() << " %u\nMimeType=x-scheme-handler/duvo-app;\nNoDisplay=true\n";
        std::ofstream(root / "config" / "mimeapps.list")
            << "[Default Applications]\nx-scheme-handler/duvo-app=duvo-url-recorder.desktop\n";
    }

    // Helpers still running are ended with SIGKILL, because the program reads SIGTERM as the
    // person's quit and would send a notice. The object is unregistered before the connection
    // closes and before duvo itself is destroyed.
    ~HelperProgram() override {
        for (auto& helper : helpers) {
            if (helper->state() == QProcess::NotRunning) continue;
            helper->kill();
            helper->waitForFinished(5000);
        }
        duvoBus.unregisterObject(qt(AppBus::path));
        QDBusConnection::disconnectFromBus(duvoBus.name());
        QDBusConnection::disconnectFromBus(stranger.name());
    }

    // Tests that skip this call leave the application's name without an owner, which is how they
    // play "Duvo is not running". The object is registered before the name, so a caller that sees
    // the name finds the object already served.
    void duvoRuns() {
        ASSERT_TRUE(duvoBus.registerVirtualObject(qt(AppBus::path), &duvo));
        ASSERT_TRUE(duvoBus.interface()->registerService(qt(AppBus::name)).isValid());
    }

    // Points the home, data, config and bus settings at the fixture's own, so the helper finds the
    // entry under root/data/applications and neither the user's nor the system's URL handlers take
    // part. The returned reference stays valid when more helpers start: the vector moves its
    // pointers, not the processes.
    QProcess& start(const QStringList& arguments) {
        auto environment = QProcessEnvironment::systemEnvironment();
        environment.insert("HOME", QString::fromStdString((root / "home").string()));
        environment.insert("XDG_DATA_HOME", QString::fromStdString((root / "data").string()));
        environment.insert("XDG_DATA_DIRS", QString::fromStdString((root / "system-data").string()));
        environment.insert("XDG_CONFIG_HOME", QString::fromStdString((root / "config").string()));
        environment.insert("DBUS_SESSION_BUS_ADDRESS", bus.address());
        auto& helper = *helpers.emplace_back(std::make_unique<QProcess>());
        helper.setProcessEnvironment(environment);
        helper.setProgram(DUVO_APP_HELPER);
        helper.setArguments(arguments);
        helper.start();
        EXPECT_TRUE(helper.waitForStarted());
        return helper;
    }

    bool copyRuns() const {
        return duvoBus.interface()->isServiceRegistered(QString::fromStdString(DockApp::busName(copyID))).value();
    }

    // Starts the copy the way Duvo does and waits until it owns its name.
    QProcess& startByDuvo(QStringList more = {}) {
        auto& helper = start(QStringList{"--by-duvo", QString::fromStdString(copyID)} + more);
        EXPECT_TRUE(test::runUntil([&] { return copyRuns(); }));
        return helper;
    }

    // Builds a call without sending it, so the test picks the sender. The path follows from the
    // name: com.fenwarik.duvo.app.h1f is served at /com/fenwarik/duvo/app/h1f.
    QDBusMessage toCopy(const char* interface, const char* member) const {
        const auto name = QString::fromStdString(DockApp::busName(copyID));
        auto call = QDBusMessage::createMethodCall(name, QString::fromStdString(DockApp::objectPath(name.toStdString())),
                                                   interface, member);
        // In the freedesktop interface "Activate" takes one map of platform data, which may be
        // empty; without it the signature would not match.
        if (std::string_view(member) == "Activate") call << QVariantMap();
        return call;
    }

    bool ended(QProcess& helper) {
        return test::runUntil([&] { return helper.state() == QProcess::NotRunning; });
    }
};

// Without "--by-duvo" the launch itself makes the request, and with no owner of Duvo's name on the
// bus the URL has to go through the desktop's handler, which appends it to the handled file.
TEST_F(HelperProgram, StartedByThePersonWithoutDuvoHandsTheURLToTheSchemeHandler) {
    start({QString::fromStdString(copyID)});
    ASSERT_TRUE(test::runUntil([&] { return !test::fileLines(handled).empty(); }));
    // The token travels with the URL, so the Duvo the handler starts can tell the copy is its own.
    EXPECT_EQ(test::fileLines(handled),
              std::vector<std::string>{*DockApp::openURL("org.gnome.Calculator", "Studio", copyID, copyToken)});
}

TEST_F(HelperProgram, StartedByDuvoAsksOnlyWhenItsEntryIsStartedAgain) {
    duvoRuns();
    startByDuvo();
    // A click on the entry: a second process of the same copy activates the first and ends.
    auto& click = start({QString::fromStdString(copyID)});
    ASSERT_TRUE(ended(click));
    EXPECT_EQ(click.exitCode(), 0);
    // The clicking process can end before the first one's request reaches FakeDuvo, so the list is
    // waited for and not read at once. The launch with "--by-duvo" asked for nothing, which leaves
    // the click as the source of the single URL.
    ASSERT_TRUE(test::runUntil([&] { return !duvo.opened.empty(); }));
    EXPECT_EQ(duvo.opened,
              std::vector<std::string>{*DockApp::openURL("org.gnome.Calculator", "Studio", copyID, copyToken)});
    // An empty file shows that the request went over the bus and not through the scheme handler as
    // well.
    EXPECT_TRUE(test::fileLines(handled).empty());
}

TEST_F(HelperProgram, LeavesOnlyWhenDuvoAsksAndThenSendsNoQuit) {
    duvoRuns();
    auto& helper = startByDuvo();
    // The stranger runs as the same user but does not own the application's name, so this refusal
    // rests on the owner rule alone.
    const auto refused = stranger.call(toCopy("com.fenwarik.duvo.app", "leave"), QDBus::Block, 5000);
    EXPECT_EQ(refused.type(), QDBusMessage::ErrorMessage);
    EXPECT_EQ(refused.errorName(), "org.freedesktop.DBus.Error.AccessDenied");
    EXPECT_EQ(helper.state(), QProcess::Running);

    // Sent from the connection that owns the application's name. The reply is not waited for; the
    // end of the process is the result that counts.
    duvoBus.asyncCall(toCopy("com.fenwarik.duvo.app", "leave"));
    ASSERT_TRUE(ended(helper));
    EXPECT_EQ(helper.exitCode(), 0);
    EXPECT_TRUE(duvo.quits.empty());
}

TEST_F(HelperProgram, TestQuitOnlyWithItsOptionAndThenOneQuitCall) {
    duvoRuns();
    {
        auto& plain = startByDuvo();
        const auto refused = stranger.call(toCopy("com.fenwarik.duvo.app", "test_quit"), QDBus::Block, 5000);
        EXPECT_EQ(refused.type(), QDBusMessage::ErrorMessage);
        EXPECT_EQ(plain.state(), QProcess::Running);
        plain.kill();
        ASSERT_TRUE(ended(plain));
        // The bus must have released the name before the next start. Otherwise startByDuvo would
        // take the old owner for the new copy, and the new process would find the name taken,
        // activate the other and exit.
        ASSERT_TRUE(test::runUntil([&] { return !copyRuns(); }));
    }
    auto& helper = startByDuvo({"--allow-test-quit"});
    stranger.asyncCall(toCopy("com.fenwarik.duvo.app", "test_quit"));
    ASSERT_TRUE(ended(helper));
    // Exactly one notice, with the host first and the app second, both as they stand in the entry.
    EXPECT_EQ(duvo.quits, (std::vector<std::pair<std::string, std::string>>{{"Studio", "org.gnome.Calculator"}}));
}

// The helper blocks SIGTERM and reads it from a signalfd on its event loop, so the signal leads to
// the normal quit with its notice instead of ending the process at once.
TEST_F(HelperProgram, PersonsQuitTellsDuvo) {
    duvoRuns();
    auto& helper = startByDuvo();
    ::kill(static_cast<pid_t>(helper.processId()), SIGTERM);
    ASSERT_TRUE(ended(helper));
    EXPECT_EQ(duvo.quits, (std::vector<std::pair<std::string, std::string>>{{"Studio", "org.gnome.Calculator"}}));
}

TEST_F(HelperProgram, RefusesArgumentsThatNameNoCopy) {
    // Each row stops at a different check: no id, an id of the wrong form, an id without an entry,
    // two ids (counted even when equal), and an unknown option. All of them end in usage(), hence
    // exit code 2 and the program's name at the start of the error text.
    const QStringList refused[] = {
        {},
        {"../../etc/passwd"},
        {"com.fenwarik.duvo.app.9a"},  // well formed, no entry
        {QString::fromStdString(copyID), QString::fromStdString(copyID)},
        {"--open", QString::fromStdString(copyID)},
    };
    for (const auto& arguments : refused) {
        auto& helper = start(arguments);
        ASSERT_TRUE(ended(helper));
        EXPECT_EQ(helper.exitCode(), 2) << arguments.join(' ').toStdString();
        EXPECT_TRUE(helper.readAllStandardError().startsWith("duvo-app-helper: "));
    }
    // Arguments and entry are checked before the name is claimed, so a refused start leaves no
    // trace on the bus.
    EXPECT_FALSE(copyRuns());
    EXPECT_TRUE(test::fileLines(handled).empty());
}

}  // namespace
}  // namespace duvo
