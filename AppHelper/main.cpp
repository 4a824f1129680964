// duvo-app-helper: one process per Dock copy of a remote application, started from the copy's
// desktop entry with the copy's id as its one argument ("--by-duvo" when the main application
// starts it). No windows: it stands in the launcher and passes clicks and quits to Duvo.

#include "AppHelper/Helper/AppHandover.h"
#include "AppHelper/Helper/HelperApp.h"
#include "AppHelper/Helper/HelperBus.h"
#include "AppHelper/Helper/HelperCopy.h"
#include "DuvoPlatform/Support/EventLog.h"
#include "DuvoPlatform/Support/MonotonicClock.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <variant>

namespace {

void writeLog(const std::string& text) { duvo::EventLog::write("helper", text); }

int usage(const std::string& problem) {
    std::fprintf(stderr, "duvo-app-helper: %s\nusage: duvo-app-helper [--by-duvo] COPY-ID\n",
                 duvo::EventLog::escaped(problem).c_str());
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    // The person's quit (the session ending, a kill from a task manager) arrives as SIGTERM or
    // SIGINT and is read on the event loop, where the quit notice can be sent.
    sigset_t quits;
    sigemptyset(&quits);
    sigaddset(&quits, SIGTERM);
    sigaddset(&quits, SIGINT);
    sigprocmask(SIG_BLOCK, &quits, nullptr);
    const int quitSignals = signalfd(-1, &quits, SFD_CLOEXEC | SFD_NONBLOCK);

    bool byDuvo = false;
    // "test_quit" is obeyed only by copies started for test runs.
    bool allowTestQuit = false;
    std::string helperID;
    int named = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--by-duvo") {
            byDuvo = true;
        } else if (argument == "--allow-test-quit") {
            allowTestQuit = true;
        } else if (argument.starts_with("-")) {
            return usage("unknown option " + argument);
        } else {
            helperID = argument;
            ++named;
        }
    }
    if (named != 1) return usage("name exactly one copy");
    const auto folder = duvo::HelperCopy::applicationsFolder();
    if (!folder) return usage("no home folder to find the copy's entry in");
    auto read = duvo::HelperCopy::read(helperID, *folder);
    if (const auto* problem = std::get_if<std::string>(&read)) return usage(*problem);
    const auto copy = std::get<duvo::HelperCopy>(read);

    QCoreApplication application(argc, argv);
    auto bus = QDBusConnection::sessionBus();
    duvo::HelperBus presence(bus, copy.helperID, allowTestQuit);
    switch (presence.claim()) {
        case duvo::HelperBus::Claim::owned:
            break;
        case duvo::HelperBus::Claim::taken:
            // A click on the entry of a copy that runs: the running one asks for the windows.
            return presence.activateRunning() ? 0 : 1;
        case duvo::HelperBus::Claim::failed:
            std::fprintf(stderr, "duvo-app-helper: cannot take the copy's name on the session bus\n");
            return 1;
    }

    duvo::HelperApp helper(copy, byDuvo,
                           {
                               .now = duvo::monotonicSeconds,
                               .open = [bus](const std::string& url) { duvo::AppHandover::open(bus, url, writeLog); },
                               .quit = [bus](const std::string& host,
                                             const std::string& app) { duvo::AppHandover::quit(bus, host, app); },
                               .terminate = [] { QCoreApplication::quit(); },
                               .log = writeLog,
                           });
    presence.onActivate = [&helper] { helper.activate(); };
    presence.onLeave = [&helper] { helper.leave(); };
    presence.onTestQuit = [&helper] { helper.quit(); };
    presence.onLog = writeLog;

    QSocketNotifier quitNotifier(quitSignals, QSocketNotifier::Read);
    QObject::connect(&quitNotifier, &QSocketNotifier::activated, [&helper, quitSignals] {
        signalfd_siginfo received{};
        [[maybe_unused]] const auto got = ::read(quitSignals, &received, sizeof received);
        helper.quit();
    });

    helper.launched();
    const int status = QCoreApplication::exec();
    duvo::EventLog::flush();
    return status;
}
