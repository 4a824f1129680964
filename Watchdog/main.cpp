// DuvoWatchdog: lives beside the main program in Duvo.app/Contents/MacOS, started once per login
// session by its systemd --user unit, and starts Duvo again when it ends without quitting.

#include "DuvoKit/Companions/RunMarker.h"
#include "DuvoPlatform/Input/HeldInputFile.h"
#include "DuvoPlatform/Support/EventLog.h"
#include "DuvoPlatform/Support/MonotonicClock.h"
#include "Watchdog/Watch/AppNotice.h"
#include "Watchdog/Watch/Processes.h"
#include "Watchdog/Watch/Watchdog.h"

#include <QCoreApplication>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTimer>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <system_error>

namespace {

void writeLog(const std::string& text) { duvo::EventLog::write("watchdog", text); }

// The application folder is three levels above this executable, links resolved; its main
// program is a fixed name inside it, so nothing from the environment or PATH picks what runs.
std::filesystem::path applicationFolder() {
    std::error_code error;
    const auto self = std::filesystem::canonical("/proc/self/exe", error);
    if (error) return {};
    return self.parent_path().parent_path().parent_path();
}

bool isExecutableFile(const std::filesystem::path& file) {
    std::error_code error;
    return std::filesystem::is_regular_file(file, error) && ::access(file.c_str(), X_OK) == 0;
}

// The desktop of the last run of Duvo seen. The watchdog's own environment is the user
// manager's, which at login is often made before the desktop exports its display; a relaunch
// belongs on the display the ended run had.
std::map<std::string, std::string> lastDesktop;

void remember(const duvo::Instance& instance) {
    if (auto seen = duvo::Processes::desktop(instance); !seen.empty()) lastDesktop = std::move(seen);
}

// What the ended run held down, let go on its display.
std::string releaseHeld() {
    for (const char* name : {"DISPLAY", "XAUTHORITY"}) {
        if (const auto found = lastDesktop.find(name); found != lastDesktop.end()) ::setenv(name, found->second.c_str(), 1);
    }
    return duvo::HeldInputFile::release();
}

duvo::Watchdog::Relaunch relaunch(const std::filesystem::path& program) {
    auto environment = QProcessEnvironment::systemEnvironment();
    if (!lastDesktop.empty()) {
        environment.remove("XAUTHORITY");
        for (const auto& [name, value] : lastDesktop) environment.insert(QString::fromStdString(name), QString::fromStdString(value));
    }
    // Without a display Duvo could not open its windows.
    if (environment.value("DISPLAY").isEmpty()) return {std::nullopt, "DISPLAY isn\u2019t set for the watchdog"};
    QProcess process;
    process.setProcessEnvironment(environment);
    // Started by its systemd unit, the watchdog lives in the unit's control group, and so would a
    // child: stopping the unit would end Duvo too. A scope of its own keeps Duvo apart; the
    // scope's process is Duvo itself (systemd-run runs it in place), so the id is Duvo's.
    const std::filesystem::path scopeRunner = "/usr/bin/systemd-run";
    std::error_code missing;
    if (!environment.value("INVOCATION_ID").isEmpty() && std::filesystem::is_regular_file(scopeRunner, missing)) {
        process.setProgram(QString::fromStdString(scopeRunner.string()));
        process.setArguments({"--user", "--scope", "--quiet", "--collect", "--",
                              QString::fromStdString(program.string()), "--restarted"});
    } else {
        process.setProgram(QString::fromStdString(program.string()));
        process.setArguments({"--restarted"});
    }
    qint64 pid = 0;
    if (!process.startDetached(&pid)) {
        return {std::nullopt, process.errorString().toStdString()};
    }
    return {pid, {}};
}

// One watchdog per user: its unit or Duvo itself may start it. The lock holds for its life and
// goes with it, however it ends.
bool onlyWatchdog() {
    const auto marker = duvo::RunMarker::url();
    if (!marker) return true;
    std::error_code ignored;
    std::filesystem::create_directories(marker->parent_path(), ignored);
    const auto lock = marker->parent_path() / "watchdog.lock";
    const int fd = ::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return true;
    return ::flock(fd, LOCK_EX | LOCK_NB) == 0;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    const auto app = applicationFolder();
    const auto program = app / "Contents" / "MacOS" / "Duvo";

    // The kernel names a process's executable with links resolved, so that is what is compared.
    std::error_code unresolved;
    auto resolved = std::filesystem::canonical(program, unresolved);
    if (unresolved) resolved = program;

    duvo::Watchdog watchdog(duvo::Watchdog::World{
        .running =
            [resolved] {
                auto instances = duvo::Processes::running(resolved);
                for (const auto& instance : instances) remember(instance);
                return instances;
            },
        .marker = []() -> std::optional<std::string> {
            const auto file = duvo::RunMarker::url();
            return file ? duvo::Processes::readMarker(*file) : std::nullopt;
        },
        .now = duvo::monotonicSeconds,
        .relaunch = [program] { return relaunch(program); },
        .log = writeLog,
        .release = releaseHeld,
    });
    if (app.empty() || !isExecutableFile(program)) {
        watchdog.start(::getpid(), app.string());
        writeLog("no Duvo at " + program.string() + ": this is not an application folder; nothing is watched");
        duvo::EventLog::flush();
        return 1;
    }

    if (!onlyWatchdog()) {
        writeLog("another watchdog is running: this one ends");
        duvo::EventLog::flush();
        return 0;
    }

    duvo::AppNotice notice(resolved);
    notice.onStarted = [&watchdog](const duvo::Instance& instance) {
        remember(instance);
        watchdog.appeared(instance);
    };
    notice.onEnded = [&watchdog](const duvo::Instance& instance) { watchdog.ended(instance); };
    notice.start();
    watchdog.start(::getpid(), app.string());

    QTimer poll;
    poll.setInterval(1000);
    QObject::connect(&poll, &QTimer::timeout, [&watchdog] { watchdog.poll(); });
    poll.start();
    return QCoreApplication::exec();
}
