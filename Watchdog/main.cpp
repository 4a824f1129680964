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

duvo::Watchdog::Relaunch relaunch(const std::filesystem::path& program) {
    auto environment = QProcessEnvironment::systemEnvironment();
    if (!lastDesktop.empty()) {
        environment.remove("XAUTHORITY");
        for (const auto& [name, value] : lastDesktop) environment.insert(QString::fromStdString(name), QString::fromStdString(value));
    }
    // Without a display Duvo could not open its windows.
    if (environment.value("DISPLAY").isEmpty()) return {std::nullopt, "DISPLAY isn\u2019t set for the watchdog"};
    // What Duvo held down for viewers stays down after it ended: let go before it starts again.
    if (const auto released = duvo::HeldInputFile::release(); !released.empty()) writeLog(released);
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
    });
    if (app.empty() || !isExecutableFile(program)) {
        watchdog.start(::getpid(), app.string());
        writeLog("no Duvo at " + program.string() + ": this is not an application folder; nothing is watched");
        duvo::EventLog::flush();
        return 1;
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
