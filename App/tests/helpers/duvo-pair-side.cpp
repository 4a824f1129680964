// One side of the two-machine test, run by App/tests/two-machines inside scripts/test-pair:
// the host controller sharing under a name, or the viewer controller browsing, each in the
// namespace and home folder of its side. It takes commands on standard input, one a line, and
// writes the pairing code it shows to the event log under "test", so the test can compare the
// codes of both sides and confirm on both, as the people at the two Macs would. The viewer
// also writes there each new list of the hosts its discovery sees ("nearby: NAME, NAME").
//
//   duvo-pair-side host NAME     commands: confirm, quit
//   duvo-pair-side viewer NAME   commands: pair NAME, confirm ID, connect ADDRESS, retry ID, quit

#include "App/Host/HostController.h"
#include "App/Viewer/ViewerController.h"
#include "DuvoPlatform/Link/TLSIdentity.h"
#include "DuvoPlatform/Secrets/FileStore.h"
#include "DuvoPlatform/Support/EventLog.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <iostream>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unistd.h>

using namespace duvo;

namespace {

void say(const std::string& text) { EventLog::write("test", text); }

// Calls `handle` with each line that arrives on standard input; quits at its end.
void readCommands(std::function<void(const std::string&)> handle) {
    auto* notifier = new QSocketNotifier(STDIN_FILENO, QSocketNotifier::Read, QCoreApplication::instance());
    auto pending = std::make_shared<std::string>();
    QObject::connect(notifier, &QSocketNotifier::activated, [notifier, pending, handle] {
        char buffer[512];
        const auto count = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (count <= 0) {
            notifier->setEnabled(false);
            handle("quit");
            return;
        }
        pending->append(buffer, static_cast<std::size_t>(count));
        for (auto end = pending->find('\n'); end != std::string::npos; end = pending->find('\n')) {
            const auto line = pending->substr(0, end);
            pending->erase(0, end + 1);
            handle(line);
        }
    });
}

std::string argumentOf(const std::string& line) {
    const auto space = line.find(' ');
    return space == std::string::npos ? std::string() : line.substr(space + 1);
}

int runHost(const std::string& name) {
    auto store = std::make_shared<FileStore>();
    const auto identity = TLSIdentity::load(*store);
    auto host = HostController::make(identity, store, name);
    QObject::connect(host.get(), &HostController::requestChanged, [host] {
        if (host->request()) say("code shown: " + host->request()->code);
    });
    host->setSharing(true);
    say(std::string("sharing ") + (host->sharing() ? "on" : "off"));
    readCommands([host](const std::string& line) {
        if (line == "confirm") {
            host->confirm(true, true, true);
        } else if (line == "quit") {
            host->shutdown();
            EventLog::flush();
            QCoreApplication::quit();
        }
    });
    return QCoreApplication::exec();
}

int runViewer(const std::string& name) {
    auto store = std::make_shared<FileStore>();
    const auto identity = TLSIdentity::load(*store);
    auto viewer = ViewerController::make(store, name, Uuid::random(), identity.fingerprint);
    auto shown = std::make_shared<std::set<std::string>>();
    auto nearby = std::make_shared<std::optional<std::string>>();
    QObject::connect(viewer.get(), &ViewerController::macsChanged, [viewer, shown, nearby] {
        for (const auto& mac : viewer->macs()) {
            const auto* pairing = mac.state.as<Mac::Pairing>();
            if (pairing && pairing->code && shown->insert(*pairing->code).second) {
                say("code shown: " + *pairing->code);
            }
        }
        std::string names;
        for (const auto& entry : viewer->nearby()) names += (names.empty() ? "" : ", ") + entry.name;
        if (*nearby != names) {
            *nearby = names;
            say("nearby: " + names);
        }
    });
    viewer->discovery()->start();
    readCommands([viewer](const std::string& line) {
        const auto argument = argumentOf(line);
        if (line.starts_with("pair ")) {
            say("pair asked: " + argument);
            viewer->pair(argument);
        } else if (line.starts_with("confirm ")) {
            viewer->confirmPairing(argument);
        } else if (line.starts_with("connect ")) {
            viewer->connect(argument, ViewerController::Mode::reconnect);
        } else if (line.starts_with("retry ")) {
            viewer->retry(argument);
        } else if (line == "quit") {
            viewer->shutdown();
            EventLog::flush();
            QCoreApplication::quit();
        }
    });
    return QCoreApplication::exec();
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    QCoreApplication::setOrganizationName("DuvoTests");
    QCoreApplication::setApplicationName("DuvoPairSide");
    if (argc != 3) {
        std::cerr << "usage: duvo-pair-side host|viewer NAME\n";
        return 2;
    }
    const std::string role = argv[1];
    if (role == "host") return runHost(argv[2]);
    if (role == "viewer") return runViewer(argv[2]);
    std::cerr << "duvo-pair-side: no side " << role << "\n";
    return 2;
}
