// The real DuvoWatchdog over a stand-in main program in an application folder of the test's
// own, with a private home and session bus.

#include "DuvoKit/Companions/WatchdogUnit.h"

#include "PrivateBus.h"
#include "TestSupport.h"

#include <QProcess>
#include <QProcessEnvironment>

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

namespace duvo {
namespace {

// Matches part of a line, so a test can leave out whatever the event log puts before the text.
bool contains(const std::vector<std::string>& lines, const std::string& text) {
    return std::any_of(lines.begin(), lines.end(), [&](const auto& line) { return line.find(text) != std::string::npos; });
}

// Gives each test its own home, application folder and bus, and runs the watchdog as a child of
// the test while the stubs run detached. Members are initialised in the order they are declared:
// root needs temporary, and the paths below it need root.
class WatchdogProgram : public ::testing::Test {
protected:
    test::PrivateBus bus;
    QTemporaryDir temporary;
    std::filesystem::path root = temporary.path().toStdString();
    std::filesystem::path home = root / "home";
    std::filesystem::path bundle = root / "Apps" / "Duvo.app";
    std::filesystem::path macos = bundle / "Contents" / "MacOS";
    QProcess watchdog;

    WatchdogProgram() {
        test::application();
        std::filesystem::create_directories(home);
        std::filesystem::create_directories(macos);
        // Copies, not links: the watchdog resolves its own path to find the folder.
        std::filesystem::copy_file(test::helperPath("StubDuvo"), macos / "Duvo");
        // The watchdog climbs three levels from its own executable, from
        // Contents/MacOS/DuvoWatchdog to Duvo.app, and expects Contents/MacOS/Duvo below that.
        // Both copies must therefore keep these names and this depth.
        std::filesystem::copy_file(DUVO_WATCHDOG, macos / "DuvoWatchdog");
    }

    // The watchdog has to end before the stubs are killed: while alive, it would take their deaths
    // for crashes and start another one.
    ~WatchdogProgram() override {
        if (watchdog.state() != QProcess::NotRunning) {
            watchdog.kill();
            watchdog.waitForFinished(5000);
        }
        // Stubs are detached, so no QProcess ends them. The starts file lists those the watchdog
        // launched as well.
        for (const auto pid : stubPids()) ::kill(pid, SIGKILL);
        // The log lies in the temporary home, which is still there now: members are destroyed
        // after this body.
        if (HasFailure()) {
            for (const auto& line : log()) std::fprintf(stderr, "log: %s\n", line.c_str());
            std::fprintf(stderr, "watchdog: %s\n", watchdog.readAllStandardError().constData());
        }
    }

    // With withDisplay false only DISPLAY is taken out; an XAUTHORITY in the test's own
    // environment stays.
    QProcessEnvironment environment(bool withDisplay = true) const {
        auto environment = QProcessEnvironment::systemEnvironment();
        environment.insert("HOME", QString::fromStdString(home.string()));
        environment.insert("DBUS_SESSION_BUS_ADDRESS", bus.address());
        if (!withDisplay) environment.remove("DISPLAY");
        return environment;
    }

    // "<pid> <arguments>" per start of the stub, in order.
    std::vector<std::string> starts() const { return test::fileLines(home / "stub-starts.txt"); }
    std::vector<pid_t> stubPids() const {
        std::vector<pid_t> pids;
        // stoi stops at the first character that is no digit: "4321 --restarted" gives 4321.
        for (const auto& line : starts()) pids.push_back(std::stoi(line));
        return pids;
    }
    std::vector<std::string> log() const { return test::fileLines(home / "Library" / "Logs" / "Duvo" / "events.log"); }

    bool waitForLog(const std::string& text) {
        // The log is read afresh on each try, because another process writes it in its own time.
        return test::runUntil([&] { return contains(log(), text); });
    }

    void startStub(const QProcessEnvironment& with) {
        QProcess stub;
        stub.setProgram(QString::fromStdString((macos / "Duvo").string()));
        stub.setProcessEnvironment(with);
        // Counted before the launch: a quick stub could otherwise be in the count already, and the
        // wait below would look for one start too many.
        const auto before = starts().size();
        ASSERT_TRUE(stub.startDetached());
        ASSERT_TRUE(test::runUntil([&] { return starts().size() > before; }));
    }

    void startStub() { startStub(environment()); }

    // NAME=value of a running process's environment; empty when it has no such name.
    static std::string environmentValue(pid_t pid, const std::string& name) {
        // The kernel ends each entry with a NUL, hence the delimiter below. The "=" in the
        // comparison keeps DISPLAY from matching a longer name that begins with it.
        std::ifstream in("/proc/" + std::to_string(pid) + "/environ", std::ios::binary);
        for (std::string entry; std::getline(in, entry, '\0');) {
            if (entry.starts_with(name + "=")) return entry.substr(name.size() + 1);
        }
        return {};
    }

    void startWatchdog(const std::filesystem::path& program, bool withDisplay = true) {
        watchdog.setProgram(QString::fromStdString(program.string()));
        watchdog.setProcessEnvironment(environment(withDisplay));
        watchdog.start();
        ASSERT_TRUE(watchdog.waitForStarted());
        // Once this line is there, the running stubs are known to the watchdog, so a test may kill
        // one straight away. The line is also logged outside an application folder, just before
        // the watchdog gives up.
        ASSERT_TRUE(waitForLog("watchdog: started ("));
    }
};

TEST_F(WatchdogProgram, CrashIsRelaunchedWithRestartedAndLogged) {
    ASSERT_FALSE(bus.address().isEmpty());
    startStub();
    startWatchdog(macos / "DuvoWatchdog");
    // The watchdog finds its folder through resolved links, so the expected path is resolved too.
    EXPECT_TRUE(contains(log(), "watchdog: started (" + std::to_string(watchdog.processId()) + "), watching " +
                                    std::filesystem::canonical(bundle).string()));
    const pid_t first = stubPids().at(0);
    ::kill(first, SIGKILL);

    ASSERT_TRUE(test::runUntil([&] { return starts().size() == 2; }));
    const auto again = starts().at(1);
    // The substring starts at the first space: "4321 --restarted" gives " --restarted", which
    // shows that it is the sole argument.
    EXPECT_EQ(again.substr(again.find(' ')), " --restarted");
    // This line is logged after the launch returns, perhaps later than the stub records its start,
    // so it is waited for. The line checked next is logged before the launch and must be there by
    // now.
    ASSERT_TRUE(waitForLog("Duvo started again (" + std::to_string(stubPids().at(1)) + ")"));
    EXPECT_TRUE(contains(log(), "watchdog: Duvo (" + std::to_string(first) +
                                    ") stopped without quitting: starting it again"));
}

TEST_F(WatchdogProgram, WhatTheEndedRunHeldDownIsLetGoBeforeItStartsAgain) {
    startStub();
    startWatchdog(macos / "DuvoWatchdog");
    // Shift, held for a viewer by the run about to be killed, and its record.
    constexpr int shift = 50;
    // Opens the display of the test's own environment, the same one that environment() hands to
    // the stub.
    Display* display = XOpenDisplay(nullptr);
    ASSERT_TRUE(display);
    XTestFakeKeyEvent(display, shift, True, CurrentTime);
    // Xlib buffers requests. Without the sync the press might reach the server only after the
    // watchdog has let go of the key.
    XSync(display, False);
    std::filesystem::create_directories(home / "Library" / "Application Support" / "Duvo");
    // The stream is a temporary: it is written out and closed at the end of this statement, so the
    // record is complete before the kill.
    std::ofstream(home / "Library" / "Application Support" / "Duvo" / "held-input") << "key 50\n";
    ::kill(stubPids().at(0), SIGKILL);

    ASSERT_TRUE(test::runUntil([&] { return starts().size() == 2; }));
    EXPECT_TRUE(waitForLog("watchdog: released what an earlier run held: keys [50]"));
    char keys[32] = {};
    XQueryKeymap(display, keys);
    // The keymap has one bit per key code: code 50 is bit 2 of byte 6.
    EXPECT_FALSE(keys[shift / 8] & (1 << (shift % 8)));
    // Lets go of Shift even if the check above failed, so it doesn't stay down on the display.
    XTestFakeKeyEvent(display, shift, False, CurrentTime);
    XCloseDisplay(display);
}

TEST_F(WatchdogProgram, MainProgramThatIsALinkIsStillRecognised) {
    const auto real = root / "lib" / "duvo";
    std::filesystem::create_directories(real.parent_path());
    // Only the main program moves. The watchdog stays in the folder, compares processes with the
    // resolved root/lib/duvo and relaunches through the link.
    std::filesystem::rename(macos / "Duvo", real);
    std::filesystem::create_symlink(real, macos / "Duvo");
    startStub();
    startWatchdog(macos / "DuvoWatchdog");
    ::kill(stubPids().at(0), SIGKILL);
    ASSERT_TRUE(test::runUntil([&] { return starts().size() == 2; }));
    EXPECT_TRUE(waitForLog("Duvo started again (" + std::to_string(stubPids().at(1)) + ")"));
}

TEST_F(WatchdogProgram, NormalQuitIsNotRelaunched) {
    startStub();
    startWatchdog(macos / "DuvoWatchdog");
    const pid_t first = stubPids().at(0);
    ::kill(first, SIGTERM);
    ASSERT_TRUE(waitForLog("watchdog: Duvo (" + std::to_string(first) + ") quit; not started again"));
    // One look is enough: the watchdog logs "quit" as the last step of its decision, and an
    // instance is decided once.
    EXPECT_EQ(starts().size(), 1u);
}

// At login the user manager starts the watchdog before the desktop exports its display: the
// relaunch takes the display of the run that ended.
TEST_F(WatchdogProgram, RelaunchRunsOnTheDisplayOfTheRunThatEnded) {
    auto desktop = environment();
    const auto display = desktop.value("DISPLAY");
    ASSERT_FALSE(display.isEmpty());
    const auto authority = QString::fromStdString((home / ".Xauthority").string());
    desktop.insert("XAUTHORITY", authority);
    startStub(desktop);
    // Without a DISPLAY of its own, the watchdog can only pass on the one it read from the first
    // stub while that ran.
    startWatchdog(macos / "DuvoWatchdog", false);
    ::kill(stubPids().at(0), SIGKILL);
    ASSERT_TRUE(test::runUntil([&] { return starts().size() == 2; }));
    EXPECT_EQ(environmentValue(stubPids().at(1), "DISPLAY"), display.toStdString());
    EXPECT_EQ(environmentValue(stubPids().at(1), "XAUTHORITY"), authority.toStdString());
}

TEST_F(WatchdogProgram, RelaunchWithoutDisplayFailsNamingIt) {
    startStub(environment(false));
    startWatchdog(macos / "DuvoWatchdog", false);
    ::kill(stubPids().at(0), SIGKILL);
    ASSERT_TRUE(waitForLog("watchdog: Duvo couldn\u2019t be started again: DISPLAY isn\u2019t set for the watchdog"));
    // The relaunch gives up before it creates a process, so no second start can follow the logged
    // error.
    EXPECT_EQ(starts().size(), 1u);
}

TEST_F(WatchdogProgram, OutsideAnApplicationFolderItWatchesNothing) {
    // Three levels above the executable is root/loose here, which has no Contents/MacOS/Duvo.
    const auto elsewhere = root / "loose" / "a" / "b";
    std::filesystem::create_directories(elsewhere);
    std::filesystem::copy_file(DUVO_WATCHDOG, elsewhere / "DuvoWatchdog");
    startStub();
    startWatchdog(elsewhere / "DuvoWatchdog");
    ASSERT_TRUE(watchdog.waitForFinished(5000));
    EXPECT_EQ(watchdog.exitCode(), 1);
    EXPECT_TRUE(contains(log(), "this is not an application folder; nothing is watched"));
    EXPECT_EQ(starts().size(), 1u);
}

// The unit's text as systemd reads it, where systemd's tools are installed.
TEST(WatchdogUnitFile, PassesSystemdVerification) {
    QTemporaryDir folder;
    // systemd tells a unit's type from the ending of its file name, so the file gets the unit's
    // real name.
    const auto file = std::filesystem::path(folder.path().toStdString()) / std::string(WatchdogUnit::fileName);
    std::ofstream(file) << *WatchdogUnit::text(DUVO_WATCHDOG);
    QProcess verify;
    verify.start("systemd-analyze", {"verify", QString::fromStdString(file.string())});
    if (!verify.waitForStarted()) GTEST_SKIP() << "systemd-analyze is not installed";
    ASSERT_TRUE(verify.waitForFinished(30000));
    // Warnings can come with exit code 0, so the error output has to be empty as well.
    const auto complaints = verify.readAllStandardError();
    EXPECT_EQ(verify.exitCode(), 0) << complaints.toStdString();
    EXPECT_TRUE(complaints.isEmpty()) << complaints.toStdString();
}

}  // namespace
}  // namespace duvo
