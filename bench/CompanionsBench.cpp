// The companion programs as they run: the watchdog from a SIGKILL of a stand-in Duvo to the
// relaunched process running (10 runs, each with a fresh watchdog: its rule allows 3 restarts
// in 120 s), and its idle CPU over 10 s; a Dock copy's helper from its start to the URL reaching
// a stand-in Duvo on the bus, and to the desktop's scheme handler when no Duvo runs (10 runs
// each), with its resident memory. A private session bus and home. Run it inside scripts/test-env.

#include "DuvoKit/Companions/AppBus.h"
#include "DuvoKit/Companions/DockApp.h"
#include "bench/BenchSupport.h"

#include "PrivateBus.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace duvo;

// Reads the whole file afresh on each call, so callers can poll it and compare sizes. A file that
// does not exist yet gives an empty list, which lets a count taken before the first write start at
// 0.
std::vector<std::string> lines(const std::filesystem::path& file) {
    std::vector<std::string> out;
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

// The length is passed along because a string_view need not end in a null character.
QString qt(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

// The maximum is the percentile at fraction 1.0. The printed n counts only runs that finished in
// time, so a value below 10 shows that some timed out.
void report(const char* what, const std::vector<double>& milliseconds) {
    std::printf("%-44s p50 %7.1f ms  p95 %7.1f ms  max %7.1f ms  (n=%zu)\n", what,
                bench::percentile(milliseconds, 0.5), bench::percentile(milliseconds, 0.95),
                bench::percentile(milliseconds, 1.0), milliseconds.size());
}

double cpuSeconds(qint64 pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), {});
    // The program name sits in parentheses and may itself hold spaces or a ')', so counting by
    // spaces is only reliable after the last ')'.
    std::size_t position = text.rfind(')');
    // utime and stime are fields 14 and 15.
    for (int field = 3; field < 14; ++field) position = text.find(' ', position + 1);
    unsigned long user = 0, system = 0;
    std::sscanf(text.c_str() + position + 1, "%lu %lu", &user, &system);
    return double(user + system) / double(sysconf(_SC_CLK_TCK));
}

// Takes the number after the label: std::stol skips the leading blanks and stops at the unit, so
// "VmRSS:   5120 kB" gives 5120.
long residentKilobytes(qint64 pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    }
    // Reached when the process has gone or its status has no such line. The caller keeps a maximum
    // that starts at 0, so -1 never shows in the result.
    return -1;
}

// Sets up one application folder and one home for all ten runs. The stub's start file and the log
// therefore keep growing, and each step below waits for a line beyond a count taken earlier.
void watchdog(const test::PrivateBus& bus, const std::filesystem::path& root) {
    const auto home = root / "watchdog-home";
    const auto macos = root / "Apps" / "Duvo.app" / "Contents" / "MacOS";
    std::filesystem::create_directories(home);
    std::filesystem::create_directories(macos);
    std::filesystem::copy_file(DUVO_STUB, macos / "Duvo");
    std::filesystem::copy_file(DUVO_WATCHDOG, macos / "DuvoWatchdog");
    auto environment = QProcessEnvironment::systemEnvironment();
    environment.insert("HOME", QString::fromStdString(home.string()));
    environment.insert("DBUS_SESSION_BUS_ADDRESS", bus.address());
    if (!environment.contains("DISPLAY")) environment.insert("DISPLAY", ":0");
    const auto starts = home / "stub-starts.txt";
    const auto log = home / "Library" / "Logs" / "Duvo" / "events.log";

    std::vector<double> relaunch;
    int byPoll = 0;
    double idleCpu = -1;
    for (int run = 0; run < 10; ++run) {
        QProcess watcher;
        watcher.setProcessEnvironment(environment);
        watcher.start(QString::fromStdString((macos / "DuvoWatchdog").string()), {});
        const auto logged = lines(log).size();
        // A new log line is taken as the sign that the watchdog is up. The result is not checked,
        // so the run goes on after the limit too.
        bench::spinUntil([&] { return lines(log).size() > logged; }, 5);

        QProcess stub;
        stub.setProcessEnvironment(environment);
        stub.setProgram(QString::fromStdString((macos / "Duvo").string()));
        // Counted before the start, so that the stub's own line is sure to be seen as new.
        const auto before = lines(starts).size();
        // Detached, so the stub is not a child of this QProcess and its process number has to come
        // from the start file.
        stub.startDetached();
        bench::spinUntil([&] { return lines(starts).size() > before; }, 5);
        // Time for the watchdog to hear of the new owner of Duvo's name.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        // Measured once, while the stub is alive and before the kill is timed, so the ten seconds
        // of waiting enter no relaunch time.
        if (run == 0) {
            const double start = cpuSeconds(watcher.processId());
            std::this_thread::sleep_for(std::chrono::seconds(10));
            idleCpu = (cpuSeconds(watcher.processId()) - start) / 10.0;
        }

        const pid_t victim = std::stoi(lines(starts).back());
        const double killed = bench::seconds();
        ::kill(victim, SIGKILL);
        // The first stub wrote line before + 1, so only a further line means a relaunch. In the
        // first run before is 0: the stub makes it 1 and the relaunched one 2.
        if (bench::spinUntil([&] { return lines(starts).size() > before + 1; }, 5)) {
            const double took = (bench::seconds() - killed) * 1000.0;
            relaunch.push_back(took);
            // Judged from the time alone: 40 ms counts as noticed at once, 960 ms as found by the
            // poll.
            if (took > 900) ++byPoll;
        }
        ::kill(std::stoi(lines(starts).back()), SIGKILL);
        watcher.kill();
        watcher.waitForFinished();
    }
    report("watchdog: SIGKILL -> relaunched Duvo running", relaunch);
    std::printf("  of those found only by the 1 s poll: %d; idle CPU %.4f %% of a core\n", byPoll, idleCpu * 100.0);
}

// Duvo on the bus, as the copies see it: takes "Open" and notes when.
class FakeDuvo : public QDBusVirtualObject {
public:
    // Zero means that no "Open" has come yet; the waiting loop in helper relies on this, and each
    // run gets a new object.
    double lastOpen = 0;
    QString introspect(const QString&) const override { return {}; }
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        // Returning false leaves other calls unhandled, so Qt answers them itself.
        if (message.member() != "Open") return false;
        lastOpen = bench::seconds();
        connection.send(message.createReply());
        return true;
    }
};

void helper(const test::PrivateBus& bus, const std::filesystem::path& root) {
    const std::string copyID = "com.fenwarik.duvo.app.1f";
    const auto applications = root / "data" / "applications";
    const auto handled = root / "handled.txt";
    std::filesystem::create_directories(applications);
    std::filesystem::create_directories(root / "config");
    std::filesystem::create_directories(root / "system-data");
    // The stream is a temporary, so the entry is flushed and closed at the end of this statement,
    // before a helper could read it.
    std::ofstream(applications / (copyID + ".desktop"))
        << "[Desktop Entry]\nType=Application\nName=C\nExec=duvo-app-helper " << copyID
        << "\nX-Duvo-HostDevice=Studio\nX-Duvo-AppBundleID=org.gnome.Calculator\n";
    std::ofstream(applications / "recorder.desktop") << "[Desktop Entry]\nType=Application\nName=R\nExec=" << DUVO_RECORD_URL
                                                      << " " << handled.string()
                                                      << " %u\nMimeType=x-scheme-handler/duvo-app;\n";
    // Makes the recorder the default for the scheme, so a URL given to the desktop ends up as a
    // new line in handled.txt.
    std::ofstream(root / "config" / "mimeapps.list")
        << "[Default Applications]\nx-scheme-handler/duvo-app=recorder.desktop\n";
    auto environment = QProcessEnvironment::systemEnvironment();
    environment.insert("HOME", QString::fromStdString(root.string()));
    environment.insert("XDG_DATA_HOME", QString::fromStdString((root / "data").string()));
    // An empty folder, which keeps the machine's own desktop entries out of the lookup.
    environment.insert("XDG_DATA_DIRS", QString::fromStdString((root / "system-data").string()));
    environment.insert("XDG_CONFIG_HOME", QString::fromStdString((root / "config").string()));
    environment.insert("DBUS_SESSION_BUS_ADDRESS", bus.address());

    auto duvoBus = QDBusConnection::connectToBus(bus.address(), "bench-duvo");
    const auto copyName = QString::fromStdString(DockApp::busName(copyID));
    // Runs ten starts for one of the two routes. Both calls pass the same resident variable, so it
    // ends as the peak over all the copies.
    auto runs = [&](bool duvoRuns, std::vector<double>& took, long& resident) {
        for (int run = 0; run < 10; ++run) {
            const auto handledBefore = lines(handled).size();
            FakeDuvo duvo;
            if (duvoRuns) {
                // The object is registered before the name, so whoever sees the name appear can
                // already reach the object.
                duvoBus.registerVirtualObject(qt(AppBus::path), &duvo);
                duvoBus.interface()->registerService(qt(AppBus::name));
            }
            QProcess copy;
            copy.setProcessEnvironment(environment);
            const double started = bench::seconds();
            copy.start(DUVO_APP_HELPER, {QString::fromStdString(copyID)});
            const bool arrived = bench::spinUntil(
                [&] { return duvoRuns ? duvo.lastOpen > 0 : lines(handled).size() > handledBefore; }, 5);
            // On the bus route the end is the moment stamped by the message handler; on the other
            // it is when the new line was noticed, polling delay included. A start at 10.00 s and
            // an "Open" at 10.08 s give 80 ms.
            if (arrived) took.push_back(((duvoRuns ? duvo.lastOpen : bench::seconds()) - started) * 1000.0);
            // Must be read before the kill, while the process still has memory to report.
            resident = std::max(resident, residentKilobytes(copy.processId()));
            copy.kill();
            copy.waitForFinished();
            // The next copy uses the same bus name, so the old owner has to be gone before another
            // start is timed.
            bench::spinUntil([&] { return !duvoBus.interface()->isServiceRegistered(copyName).value(); }, 5);
            // Frees the path and name before this run's FakeDuvo is destroyed. The next run can
            // then register its own, and the handler route finds no Duvo on the bus.
            if (duvoRuns) {
                duvoBus.interface()->unregisterService(qt(AppBus::name));
                duvoBus.unregisterObject(qt(AppBus::path));
            }
        }
    };
    std::vector<double> toDuvo, toHandler;
    long resident = 0;
    runs(true, toDuvo, resident);
    runs(false, toHandler, resident);
    report("helper: start -> URL at Duvo over the bus", toDuvo);
    report("helper: start -> URL at the scheme handler", toHandler);
    std::printf("  resident memory per copy: %.1f MB\n", double(resident) / 1024.0);
}

}  // namespace

// The application object comes first because Qt's processes and bus connections rely on it. An
// empty address means the private bus did not start, and nothing is measured. The temporary folder
// is deleted with everything in it when main returns.
int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    test::PrivateBus bus;
    if (bus.address().isEmpty()) {
        std::fprintf(stderr, "CompanionsBench: no dbus-daemon\n");
        return 1;
    }
    QTemporaryDir folder;
    const std::filesystem::path root = folder.path().toStdString();
    watchdog(bus, root);
    helper(bus, root);
    return 0;
}
