// Browses for Duvo hosts for half a second in a process of its own, printing each reported
// list as "list <count>", then waits for the event log and exits.

#include "DuvoPlatform/Link/Discovery.h"
#include "DuvoPlatform/Support/EventLog.h"

#include <QCoreApplication>
#include <QTimer>

#include <iostream>

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    auto discovery = duvo::Discovery::make();
    discovery->onChange = [](const std::vector<duvo::Discovery::Nearby>& list) {
        std::cout << "list " << list.size() << std::endl;
    };
    discovery->start();
    QTimer::singleShot(500, [] { QCoreApplication::quit(); });
    application.exec();
    discovery->stop();
    duvo::EventLog::flush();
    return 0;
}
