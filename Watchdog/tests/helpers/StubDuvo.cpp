// Stands in for the main application in the watchdog's tests: writes the run marker, takes the
// application's bus name and stays until told otherwise. SIGTERM is a normal quit (the marker
// goes, then the process ends); SIGKILL is a crash. Each start appends "<pid> <arguments>" to
// "stub-starts.txt" in the home folder once it is ready.

#include "DuvoKit/Companions/AppBus.h"
#include "DuvoKit/Companions/RunMarker.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QSocketNotifier>

#include <fcntl.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

int main(int argc, char** argv) {
    sigset_t terminating;
    sigemptyset(&terminating);
    sigaddset(&terminating, SIGTERM);
    sigprocmask(SIG_BLOCK, &terminating, nullptr);
    const int terminations = signalfd(-1, &terminating, SFD_CLOEXEC | SFD_NONBLOCK);

    QCoreApplication application(argc, argv);
    const auto marker = duvo::RunMarker::url();
    if (!marker) return 2;
    duvo::RunMarker::write(*marker, static_cast<std::int32_t>(::getpid()));
    auto bus = QDBusConnection::sessionBus();
    if (bus.isConnected()) bus.registerService(QString::fromUtf8(duvo::AppBus::name.data()));

    QSocketNotifier notifier(terminations, QSocketNotifier::Read);
    QObject::connect(&notifier, &QSocketNotifier::activated, [&] {
        std::error_code ignored;
        std::filesystem::remove(*marker, ignored);
        QCoreApplication::quit();
    });

    std::string line = std::to_string(::getpid());
    for (int i = 1; i < argc; ++i) line += std::string(" ") + argv[i];
    line += "\n";
    const std::string starts = std::string(std::getenv("HOME")) + "/stub-starts.txt";
    const int file = ::open(starts.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (file >= 0) {
        [[maybe_unused]] const auto written = ::write(file, line.data(), line.size());
        ::close(file);
    }
    return QCoreApplication::exec();
}
