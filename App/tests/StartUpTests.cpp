// The duvo program itself, started as the person would start it: a fresh home folder, the
// test environment's X server (no tray), session bus and sound server.

#include "App/Host/HostController.h"
#include "App/Viewer/AppDock.h"
#include "DuvoKit/Core/Json.h"
#include "DuvoKit/Pairing/TrustedHost.h"
#include "DuvoPlatform/Secrets/FileStore.h"
#include "DuvoPlatform/Windows/ShareableContent.h"

#include "PrivateBus.h"
#include "TestSupport.h"

#include <QDBusConnection>
#include <QDBusInterface>
#include <QDBusReply>
#include <QProcess>
#include <QSettings>
#include <QProcessEnvironment>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <fstream>
#include <regex>
#include <sstream>

namespace duvo::test {
namespace {

using namespace std::chrono_literals;

Bytes bytesOf(const std::string& text) { return Bytes(text.begin(), text.end()); }

std::string readFile(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// One home folder and the duvo processes started in it.
class Duvo : public ::testing::Test {
protected:
    void SetUp() override {
        folder = home() / ("duvo-" + std::to_string(++round));
        std::filesystem::create_directories(folder);
    }
    void TearDown() override {
        for (auto& process : processes) {
            if (process->state() != QProcess::NotRunning) {
                process->kill();
                process->waitForFinished(5000);
            }
        }
    }

    QProcess& start(const QStringList& arguments, const QString& program = DUVO_APP_PROGRAM) {
        auto process = std::make_unique<QProcess>();
        auto environment = QProcessEnvironment::systemEnvironment();
        environment.insert("HOME", QString::fromStdString(folder.string()));
        environment.insert("XDG_CONFIG_HOME", QString::fromStdString((folder / ".config").string()));
        // Under the sanitizers the program's QML windows and GL driver keep allocations that
        // LeakSanitizer cannot follow (as in the viewer tests); use after free is still caught.
        environment.insert("ASAN_OPTIONS", "detect_leaks=0");
        process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process->setStandardOutputFile(QProcess::nullDevice());
        environment.insert("XDG_DATA_HOME", QString::fromStdString((folder / ".local/share").string()));
        if (!sessionBus.isEmpty()) environment.insert("DBUS_SESSION_BUS_ADDRESS", sessionBus);
        environment.insert(extraEnvironment);
        process->setProcessEnvironment(environment);
        process->start(program, arguments);
        EXPECT_TRUE(process->waitForStarted(5000));
        processes.push_back(std::move(process));
        return *processes.back();
    }

    // The processes started from here on, and `companion`, use the test's own session bus.
    void usePrivateBus(const PrivateBus& bus, QProcess& companion) {
        sessionBus = bus.address();
        auto environment = QProcessEnvironment::systemEnvironment();
        environment.insert("DBUS_SESSION_BUS_ADDRESS", sessionBus);
        companion.setProcessEnvironment(environment);
    }

    std::filesystem::path log() const { return folder / "Library/Logs/Duvo/events.log"; }
    std::filesystem::path marker() const { return folder / "Library/Application Support/Duvo/running"; }
    std::filesystem::path settings() const { return folder / ".config/Duvo/Duvo.conf"; }

    // The messages of the log's lines, category included ("app: launched …").
    std::vector<std::string> lines() const {
        std::vector<std::string> found;
        std::istringstream in(readFile(log()));
        for (std::string line; std::getline(in, line);) {
            const auto space = line.find(' ');
            if (space != std::string::npos) found.push_back(line.substr(space + 1));
        }
        return found;
    }
    bool logged(const std::string& start) const {
        for (const auto& line : lines()) {
            if (line.rfind(start, 0) == 0) return true;
        }
        return false;
    }
    void await(const std::string& start) {
        EXPECT_TRUE(runUntil([&] { return logged(start); })) << "never logged: " << start << "\n"
                                                                   << readFile(log());
    }
    static int ended(QProcess& process) {
        EXPECT_TRUE(runUntil([&] { return process.state() == QProcess::NotRunning; }));
        return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    }
    static void terminate(QProcess& process) { ::kill(static_cast<pid_t>(process.processId()), SIGTERM); }

    std::string identityLine() const {
        for (const auto& line : lines()) {
            if (line.starts_with("net: ") && line.find(" the TLS identity ") != std::string::npos) return line;
        }
        return {};
    }
    std::string setting(const std::string& key) const {
        std::istringstream in(readFile(settings()));
        for (std::string line; std::getline(in, line);) {
            if (line.rfind(key + "=", 0) == 0) return line.substr(key.size() + 1);
        }
        return {};
    }

    static inline int round = 0;
    std::filesystem::path folder;
    // The session bus of the processes started; the test environment's when empty.
    QString sessionBus;
    // More for the processes started from here on.
    QProcessEnvironment extraEnvironment;
    std::vector<std::unique_ptr<QProcess>> processes;
};

TEST_F(Duvo, StartsOnAFreshHomeQuitsOnSigtermAndKeepsItsIdentity) {
    auto& first = start({});
    await("app: no tray: the picker window stands in for the menu-bar item");
    await("viewer: picker shown");
    EXPECT_EQ(readFile(marker()), std::to_string(first.processId()));
    EXPECT_TRUE(logged("app: launched build=? stamp=0 screen=granted accessibility="));
    const auto identity = identityLine();
    EXPECT_TRUE(std::regex_match(identity, std::regex("net: created the TLS identity [0-9a-f]{8}"))) << identity;
    EXPECT_TRUE(logged("app: start at login: on"));
    EXPECT_TRUE(logged("app: watchdog: not found in the app"));
    EXPECT_TRUE(logged("app: first-run window shown"));
    const auto deviceID = setting("DeviceID");
    EXPECT_TRUE(std::regex_match(deviceID, std::regex("[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}")))
        << deviceID;
    EXPECT_TRUE(std::filesystem::exists(folder / ".config/autostart/com.fenwarik.duvo.desktop"));

    terminate(first);
    EXPECT_EQ(ended(first), 0);
    EXPECT_FALSE(std::filesystem::exists(marker()));

    std::filesystem::remove(log());
    auto& second = start({});
    await("app: no tray: ");
    EXPECT_EQ(identityLine(), "net: loaded the TLS identity " + identity.substr(identity.size() - 8));
    EXPECT_EQ(setting("DeviceID"), deviceID);
    // Shown once per account.
    EXPECT_FALSE(logged("app: first-run window shown"));
    terminate(second);
    EXPECT_EQ(ended(second), 0);
}

// Started again with nothing to hand over, Duvo brings the running one's picker to the front
// (on a desktop without a tray the only way back to it) and ends.
TEST_F(Duvo, ASecondStartBringsTheRunningPickerToTheFront) {
    auto& running = start({});
    await("viewer: picker shown");
    const auto shown = [&] {
        const auto all = lines();
        return std::count(all.begin(), all.end(), std::string("viewer: picker shown"));
    };
    EXPECT_EQ(shown(), 1);
    auto& again = start({});
    EXPECT_EQ(ended(again), 0);
    await("app: started again: the picker to the front");
    EXPECT_TRUE(runUntil([&] { return shown() == 2; }));
    EXPECT_TRUE(logged("app: the running Duvo was brought to the front"));
    EXPECT_EQ(running.state(), QProcess::Running);
    terminate(running);
    EXPECT_EQ(ended(running), 0);
}

// What an X tool prints, trimmed; empty when it fails.
QString xTool(const QStringList& arguments) {
    QProcess tool;
    tool.start("xdotool", arguments);
    if (!tool.waitForFinished(5000) || tool.exitCode() != 0) return {};
    return QString::fromUtf8(tool.readAllStandardOutput()).trimmed();
}

// The shown X windows of a process, each as its size "WIDTHxHEIGHT".
std::vector<QString> shownWindowSizes(qint64 pid) {
    std::vector<QString> sizes;
    for (const auto& window : xTool({"search", "--onlyvisible", "--pid", QString::number(pid)}).split('\n', Qt::SkipEmptyParts)) {
        const auto geometry = xTool({"getwindowgeometry", window});
        static const QRegularExpression size("Geometry: ([0-9]+x[0-9]+)");
        if (const auto match = size.match(geometry); match.hasMatch()) sizes.push_back(match.captured(1));
    }
    return sizes;
}

// On a desktop with a tray (a real StatusNotifier host and watcher, gtk-sni-tray, on a session
// bus of the test's own) Duvo's icon stands in the tray instead of the picker window, and a
// click on the icon drops the menu popover.
TEST_F(Duvo, WithATrayAClickOnItsIconDropsTheMenuPopover) {
    PrivateBus bus;
    ASSERT_FALSE(bus.address().isEmpty());
    // The watcher runs apart and answers before the tray starts: the tray's own (--watcher)
    // comes up on a thread beside the tray, which asks it for its items at once and ends
    // when that finds no watcher yet, as it does on a loaded machine.
    QProcess watcher;
    usePrivateBus(bus, watcher);
    watcher.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    watcher.setStandardOutputFile(QProcess::nullDevice());
    watcher.start("status-notifier-watcher", {});
    ASSERT_TRUE(watcher.waitForStarted(5000)) << "status-notifier-watcher (scripts/packages-test.txt) is not installed";
    auto connection = QDBusConnection::connectToBus(sessionBus, "tray-test");
    const auto watcherProperty = [&](const char* name) {
        QDBusInterface properties("org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher",
                                  "org.freedesktop.DBus.Properties", connection);
        const QDBusReply<QDBusVariant> reply = properties.call("Get", "org.kde.StatusNotifierWatcher", QString(name));
        return reply.isValid() ? reply.value().variant() : QVariant();
    };
    ASSERT_TRUE(runUntil([&] { return watcherProperty("RegisteredStatusNotifierItems").isValid(); }));
    QProcess tray;
    usePrivateBus(bus, tray);
    tray.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    tray.setStandardOutputFile(QProcess::nullDevice());
    // Its icons from the left, in a plain window that reserves no room on the screen other
    // tests' windows share.
    tray.start("gtk-sni-tray-standalone", {"--top", "--beginning", "--no-strut"});
    ASSERT_TRUE(tray.waitForStarted(5000)) << "gtk-sni-tray-standalone (scripts/packages-test.txt) is not installed";
    ASSERT_TRUE(runUntil([&] { return watcherProperty("IsStatusNotifierHostRegistered").toBool(); }));

    auto& duvo = start({});
    await("app: launched ");
    ASSERT_TRUE(runUntil([&] { return !watcherProperty("RegisteredStatusNotifierItems").toStringList().isEmpty(); }));
    EXPECT_FALSE(logged("app: no tray: "));
    EXPECT_FALSE(logged("app: menu popover shown"));

    // The tray's window, moved clear of Duvo's welcome and raised: its first icon is Duvo's.
    QString trayWindow;
    ASSERT_TRUE(runUntil([&] {
        trayWindow = xTool({"search", "--onlyvisible", "--name", "gtk-sni-tray-standalone"}).split('\n').last();
        return !trayWindow.isEmpty();
    }));
    xTool({"windowmove", "--sync", trayWindow, "40", "40"});
    xTool({"windowraise", trayWindow});
    const auto popoverShown = [&] {
        const auto sizes = shownWindowSizes(duvo.processId());
        return std::any_of(sizes.begin(), sizes.end(), [](const QString& size) { return size.startsWith("340x"); });
    };
    EXPECT_FALSE(popoverShown());
    ASSERT_TRUE(runUntil(
        [&] {
            if (logged("app: menu popover shown")) return true;
            xTool({"mousemove", "--window", trayWindow, "15", "15", "click", "1"});
            return runUntil([&] { return logged("app: menu popover shown"); }, 2s);
        }));
    EXPECT_TRUE(runUntil(popoverShown)) << readFile(log());

    terminate(duvo);
    EXPECT_EQ(ended(duvo), 0);
    QDBusConnection::disconnectFromBus("tray-test");
    tray.terminate();
    if (!tray.waitForFinished(5000)) tray.kill();
}

TEST_F(Duvo, KeepsRunningWithAProblemWhenItsIdentityIsBroken) {
    FileStore(folder / "Library/Application Support/Duvo/Secrets").write(bytesOf("{\"p12\":\"AAAA\",\"password\":\"x\"}"),
                                                                           "tls-identity");
    auto& duvo = start({"--picker"});
    await("app: loading the TLS identity failed: ");
    await("viewer: picker shown");
    EXPECT_EQ(identityLine(), "");
    EXPECT_EQ(duvo.state(), QProcess::Running);
    terminate(duvo);
    EXPECT_EQ(ended(duvo), 0);
    EXPECT_FALSE(std::filesystem::exists(marker()));
}

// Duvo's own windows, the picker and the welcome here, are never offered to a viewer.
TEST_F(Duvo, OffersNoneOfItsOwnWindows) {
    auto& duvo = start({});
    await("app: first-run window shown");
    await("viewer: picker shown");
    const auto pid = static_cast<std::int32_t>(duvo.processId());
    std::vector<std::uint32_t> own;
    ASSERT_TRUE(runUntil(
        [&] {
            own.clear();
            const auto content = ShareableContent::get(true);
            if (!content) return false;
            for (const auto& window : content->windows) {
                if (window.pid == pid && window.normalLayer) own.push_back(window.id);
            }
            return own.size() >= 2;
        },
        20s));
    for (const auto& listed : HostController::shareableWindows()) {
        EXPECT_EQ(std::count(own.begin(), own.end(), listed.id), 0) << listed.app << " \u201c" << listed.title << "\u201d";
    }
    terminate(duvo);
    EXPECT_EQ(ended(duvo), 0);
}

TEST_F(Duvo, MicProbeWithoutSuchAnInputEndsWithStatusOne) {
    auto& probe = start({"--mic-probe", "no-such-input"});
    EXPECT_EQ(ended(probe), 1);
    EXPECT_TRUE(logged("app: mic probe: no input named no-such-input"));
    // The probe is no launch: no marker, no login items.
    EXPECT_FALSE(std::filesystem::exists(marker()));
}

// A paired host and one Dock helper copy of this program, with its token.
class DockURLs : public Duvo {
protected:
    // The host, paired under its name, is reached by its service name of the same text.
    static constexpr const char* host = "Studio";
    static constexpr const char* certificate = "b3c1d2e4f5a60718293a4b5c6d7e8f90b3c1d2e4f5a60718293a4b5c6d7e8f90";
    static constexpr const char* helper = "com.fenwarik.duvo.app.123456789abcdef";
    static constexpr const char* token = "5f0c8e2a9b7d41c3a6e5f4d3c2b1a098";

    void SetUp() override {
        Duvo::SetUp();
        TrustedHost paired{.certificate = certificate, .token = "t", .name = host};
        FileStore(folder / "Library/Application Support/Duvo/Secrets")
            .write(bytesOf(dumpJson(toJson(std::vector<TrustedHost>{paired}))), "trusted-hosts");
        storeCopy(host);
    }
    // The copy's record and token as Duvo stores them when it makes the copy for the Mac the
    // viewer keys as `hostID`, and its entry as Duvo writes it, read by the helper program.
    void storeCopy(const std::string& hostID) {
        std::filesystem::create_directories(settings().parent_path());
        const auto record = AppDock::encode({{.host = hostID,
                                              .app = "org.gnome.TextEditor",
                                              .appName = "Text Editor",
                                              .helperID = helper,
                                              .path = "entry"}});
        QSettings stored(QString::fromStdString(settings().string()), QSettings::IniFormat);
        stored.clear();
        stored.setValue("DuvoDockApps", QString::fromStdString(record));
        stored.setValue(QString("DuvoDockCopies/") + helper, token);
        stored.sync();
        const auto applications = folder / ".local/share/applications";
        std::filesystem::create_directories(applications);
        std::ofstream(applications / (std::string(helper) + ".desktop"))
            << "[Desktop Entry]\nType=Application\nName=Text Editor (" << hostID << ")\nExec=duvo-app-helper "
            << helper << "\nX-Duvo-HostDevice=" << hostID
            << "\nX-Duvo-AppBundleID=org.gnome.TextEditor\nX-Duvo-Token=" << token << "\n";
    }
    static QString url(const std::string& hostID, const std::string& helperID, const std::string& tokenText) {
        return QString::fromStdString(DockApp::openURL("org.gnome.TextEditor", hostID, helperID, tokenText).value());
    }
    int asked() const {
        int count = 0;
        for (const auto& line : lines()) count += line == "viewer: dock: org.gnome.TextEditor on Studio asked for its windows";
        return count;
    }
};

TEST_F(DockURLs, ActOnlyForAPairedHostAndACopyOfThisProgramWithItsToken) {
    // Handed over before start-up has finished: it waits and is handled once it has. No link
    // to the host yet, so the click waits for its window list.
    auto& running = start({url(host, helper, token)});
    await("viewer: dock: org.gnome.TextEditor on Studio asked for its windows");
    await("viewer: dock: org.gnome.TextEditor waits for Studio’s window list");

    struct Row {
        const char* what;
        QString url;
        std::string logged;
    };
    const std::vector<Row> rows = {
        {"another host", url("Elsewhere", helper, token),
         "org.gnome.TextEditor on Elsewhere: " + std::string(helper) + " stands for org.gnome.TextEditor on Studio"},
        {"host by certificate", url(certificate, helper, token),
         "org.gnome.TextEditor on " + std::string(certificate) + ": " + helper +
             " stands for org.gnome.TextEditor on Studio"},
        {"unknown copy", url(host, "com.fenwarik.duvo.app.ffff", token),
         "org.gnome.TextEditor on Studio: no copy of Duvo's named com.fenwarik.duvo.app.ffff"},
        {"bad token", url(host, helper, "00000000000000000000000000000000"),
         "org.gnome.TextEditor on Studio: the token of " + std::string(helper) + " does not match"},
        {"no token", QString::fromStdString("duvo-app://open?host=Studio&app=org.gnome.TextEditor&helper=" + std::string(helper)),
         "org.gnome.TextEditor on Studio: the token of " + std::string(helper) + " does not match"},
    };
    for (const auto& row : rows) {
        auto& second = start({row.url});
        EXPECT_EQ(ended(second), 0) << row.what;
        await("viewer: dock: refused " + row.logged);
    }
    // Handed over to a running instance, a good one acts at once.
    auto& again = start({url(host, helper, token)});
    EXPECT_EQ(ended(again), 0);
    EXPECT_TRUE(runUntil([&] { return asked() == 2; }));
    EXPECT_TRUE(logged("app: handed 1 URLs to the running Duvo"));
    // A refusal never shows the token it was given.
    for (const auto& line : lines()) EXPECT_EQ(line.find(token), std::string::npos) << line;

    // A click on the copy itself: the helper program sends its entry's token, more than 0.5 s
    // after the copy's last request (a copy is heard once per 0.5 s).
    runFor(std::chrono::milliseconds(600));
    start({helper}, DUVO_APP_HELPER);
    EXPECT_TRUE(runUntil([&] { return asked() == 3; })) << readFile(log());
    EXPECT_EQ(running.state(), QProcess::Running);
    terminate(running);
    EXPECT_EQ(ended(running), 0);
}

// A copy stands for the Mac the viewer keys it by, which need not be the host's own name: a
// service renamed after a name clash on the network, or an address the person typed.
TEST_F(DockURLs, ACopyOpensForItsMacWhateverTheHostCallsItself) {
    for (const std::string id : {"Studio (2)", "192.0.2.7:6412"}) {
        storeCopy(id);
        auto& running = start({url(id, helper, token)});
        await("viewer: dock: org.gnome.TextEditor on " + id + " asked for its windows");
        terminate(running);
        EXPECT_EQ(ended(running), 0) << id;
    }
}

// Clicked while Duvo is not running, a copy hands its URL to the handler of "duvo-app" URLs:
// Duvo's own menu entry, written on its first run, which starts Duvo with it.
TEST_F(DockURLs, ACopyClickedWhileDuvoIsNotRunningStartsItThroughItsMenuEntry) {
    auto& first = start({});
    await("app: applications menu: on");
    terminate(first);
    EXPECT_EQ(ended(first), 0);
    EXPECT_TRUE(std::filesystem::exists(folder / ".local/share/icons/hicolor/scalable/apps/com.fenwarik.duvo.svg"));

    start({helper}, DUVO_APP_HELPER);
    await("viewer: dock: org.gnome.TextEditor on Studio asked for its windows");
    // The Duvo the entry started: its pid is in its run marker.
    const auto pid = std::stoi(readFile(marker()));
    ::kill(pid, SIGTERM);
    EXPECT_TRUE(runUntil([&] { return !std::filesystem::exists(marker()); }));
}

// The keychain's service owns its name on the session bus and never answers: Duvo asks it
// aside, and a second start hands its URL over within its own 5-second wait, long before the
// keychain's 10 seconds are over.
TEST_F(DockURLs, AKeychainThatNeverAnswersHoldsNoHandOver) {
    PrivateBus bus;
    ASSERT_FALSE(bus.address().isEmpty());
    QProcess keychain;
    usePrivateBus(bus, keychain);
    keychain.start(QString::fromUtf8(DUVO_TEST_HELPERS) + "/silent_bus_owner", {"org.freedesktop.secrets"});
    ASSERT_TRUE(runUntil([&] { return keychain.readAllStandardOutput().contains("ready"); }));

    auto& running = start({});
    await("app: launched ");
    auto& second = start({url(host, helper, token)});
    EXPECT_EQ(ended(second), 0);
    EXPECT_TRUE(logged("app: handed 1 URLs to the running Duvo"));
    await("secrets: files (the keychain did not answer within 10 s)");
    await("viewer: dock: org.gnome.TextEditor on Studio asked for its windows");
    terminate(running);
    EXPECT_EQ(ended(running), 0);
    keychain.closeWriteChannel();
    if (!keychain.waitForFinished(5000)) keychain.kill();
}

// A real systemd user manager of the test's own (scripts/user-manager), started as at login:
// before the desktop exports its display, so the manager and the watchdog it starts have none.
class UnderUserManager : public Duvo {
protected:
    static constexpr const char* unit = "com.fenwarik.duvo.watchdog.service";
    std::filesystem::path runtime;
    std::filesystem::path bundle;
    QProcess manager;

    void SetUp() override {
        Duvo::SetUp();
        runtime = folder / "runtime";
        std::filesystem::create_directories(runtime);
        std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
        const auto desktop = QProcessEnvironment::systemEnvironment();
        extraEnvironment.insert("XDG_RUNTIME_DIR", QString::fromStdString(runtime.string()));
        // The sound server stays the test environment's, outside the manager's runtime folder.
        extraEnvironment.insert("PIPEWIRE_REMOTE", desktop.value("XDG_RUNTIME_DIR") + "/pipewire-0");

        auto login = desktop;
        login.remove("DISPLAY");
        login.remove("XAUTHORITY");
        login.insert("HOME", QString::fromStdString(folder.string()));
        login.insert("XDG_CONFIG_HOME", QString::fromStdString((folder / ".config").string()));
        login.insert("XDG_DATA_HOME", QString::fromStdString((folder / ".local/share").string()));
        login.insert(extraEnvironment);
        manager.setProcessEnvironment(login);
        manager.setProcessChannelMode(QProcess::ForwardedOutputChannel);
        manager.start(DUVO_USER_MANAGER, QStringList{});
        ASSERT_TRUE(manager.waitForStarted(5000));
        ASSERT_TRUE(runUntil([&] {
            return std::filesystem::exists(runtime / "user-manager-ready") || manager.state() == QProcess::NotRunning;
        }));
        if (manager.state() == QProcess::NotRunning) {
            const auto why = manager.readAllStandardError().toStdString();
            if (manager.exitCode() == 77) GTEST_SKIP() << why;
            FAIL() << "the user manager ended at start: " << why;
        }

        // An application folder as installed: the program and the watchdog side by side.
        bundle = folder / "Duvo.app";
        const auto programs = bundle / "Contents" / "MacOS";
        std::filesystem::create_directories(programs);
        for (const auto& [from, to] : {std::pair{DUVO_APP_PROGRAM, "Duvo"}, std::pair{DUVO_WATCHDOG, "DuvoWatchdog"}}) {
            std::error_code linkFailed;
            std::filesystem::create_hard_link(from, programs / to, linkFailed);
            if (linkFailed) std::filesystem::copy_file(from, programs / to);
        }
    }

    void TearDown() override {
        Duvo::TearDown();
        if (manager.state() == QProcess::NotRunning) return;
        // The manager stops what it started; the script then removes its control groups and
        // says whether any process outside them changed groups.
        manager.terminate();
        // As long as a busy machine needs: the run's own limit bounds it.
        EXPECT_TRUE(manager.waitForFinished(-1)) << manager.readAllStandardError().toStdString();
        EXPECT_EQ(manager.exitCode(), 0) << manager.readAllStandardError().toStdString();
    }

    // systemctl --user against the test's manager: its exit status, and what it printed.
    std::pair<int, std::string> systemctl(const QStringList& arguments) {
        QProcess tool;
        auto environment = QProcessEnvironment::systemEnvironment();
        environment.insert("XDG_RUNTIME_DIR", QString::fromStdString(runtime.string()));
        tool.setProcessEnvironment(environment);
        tool.setProcessChannelMode(QProcess::MergedChannels);
        tool.start("systemctl", QStringList{"--user"} + arguments);
        EXPECT_TRUE(tool.waitForFinished(30000));
        return {tool.exitCode(), tool.readAll().trimmed().toStdString()};
    }

    static std::string environmentValue(pid_t pid, const std::string& name) {
        std::istringstream in(readFile("/proc/" + std::to_string(pid) + "/environ"));
        for (std::string entry; std::getline(in, entry, '\0');) {
            if (entry.starts_with(name + "=")) return entry.substr(name.size() + 1);
        }
        return {};
    }

    // The process's group in the hierarchy the manager tracks its units in.
    static std::string unitGroup(pid_t pid) {
        std::istringstream in(readFile("/proc/" + std::to_string(pid) + "/cgroup"));
        std::string found;
        for (std::string line; std::getline(in, line);) {
            if (line.find(":name=systemd:") != std::string::npos) return line.substr(line.rfind(':') + 1);
            if (line.starts_with("0::")) found = line.substr(3);
        }
        return found;
    }

    static bool alive(pid_t pid) {
        const auto stat = readFile("/proc/" + std::to_string(pid) + "/stat");
        const auto state = stat.rfind(") ");
        return state != std::string::npos && stat.compare(state + 2, 1, "Z") != 0;
    }
};

// Duvo registers the watchdog's unit and the user's manager starts it at once. Killed, Duvo is
// started again on the display it had, in a scope of its own: stopping the watchdog's unit
// leaves it running.
TEST_F(UnderUserManager, AKilledDuvoIsStartedAgainOnItsDisplayInAScopeOfItsOwn) {
    auto& first = start({}, QString::fromStdString((bundle / "Contents/MacOS/Duvo").string()));
    await("app: watchdog: started");
    EXPECT_EQ(systemctl({"is-active", unit}), (std::pair<int, std::string>{0, "active"}));
    await("watchdog: started (");
    ASSERT_TRUE(logged("watchdog: started (")) << "the manager did not start the watchdog";

    const auto firstPid = static_cast<pid_t>(first.processId());
    await("app: launched ");
    ::kill(firstPid, SIGKILL);
    EXPECT_EQ(ended(first), -1);
    await("watchdog: Duvo (" + std::to_string(firstPid) + ") stopped without quitting: starting it again");
    await("app: started again by the watchdog");
    ASSERT_TRUE(logged("app: started again by the watchdog"));
    pid_t again = 0;
    ASSERT_TRUE(runUntil([&] {
        again = std::atoi(readFile(marker()).c_str());
        return again > 0 && again != firstPid;
    }));
    EXPECT_EQ(environmentValue(again, "DISPLAY"), QProcessEnvironment::systemEnvironment().value("DISPLAY").toStdString());

    // The Duvo started again starts the watchdog's unit too, which finds it running; a stop sent
    // while that start is still queued is cancelled by it.
    ASSERT_TRUE(runUntil([&] {
        const auto found = lines();
        return std::count_if(found.begin(), found.end(),
                             [](const std::string& line) { return line.starts_with("app: watchdog: started"); }) >= 2;
    })) << readFile(log());

    const auto group = unitGroup(again);
    EXPECT_TRUE(group.ends_with(".scope")) << group;
    EXPECT_EQ(group.find(unit), std::string::npos) << group;
    // The stop returns once every process of the unit has ended.
    const auto stopped = systemctl({"stop", unit});
    EXPECT_EQ(stopped.first, 0) << stopped.second;
    EXPECT_TRUE(alive(again)) << "stopping the watchdog's unit ended the Duvo it started";

    ::kill(again, SIGTERM);
    EXPECT_TRUE(runUntil([&] { return !std::filesystem::exists(marker()); }));
}

}  // namespace
}  // namespace duvo::test
