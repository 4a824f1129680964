// The viewer end of a signalling connection in a process of its own:
// `SignalViewer <host> <port>`. It prints what it sees, one line each ("ready <fingerprint>",
// "signal <case>", "closed <reason>"); it answers a challenge with `authenticate` carrying the
// fingerprint it recorded, followed by three clock pings.

#include "DuvoPlatform/Link/SignalConnection.h"

#include <QCoreApplication>
#include <QTimer>

#include <iostream>
#include <memory>
#include <string>

using namespace duvo;

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    if (argc < 3) return 2;
    auto connection = SignalConnection::make(
        SignalConnection::Endpoint{argv[1], static_cast<std::uint16_t>(std::stoi(argv[2]))});
    std::weak_ptr<SignalConnection> weak = connection;

    connection->onReady = [weak] {
        auto self = weak.lock();
        std::cout << "ready " << self->hostCertificate().value_or("none") << std::endl;
    };
    connection->onSignal = [weak](const Signal& signal) {
        std::cout << "signal " << signal.key() << std::endl;
        auto self = weak.lock();
        if (signal.is<Signal::Challenge>()) {
            self->send(Signal::Authenticate{self->hostCertificate().value_or("")});
            for (int i = 1; i <= 3; ++i) self->send(Signal::ClockPing{static_cast<double>(i)});
        }
    };
    connection->onClose = [](const std::string& reason) {
        std::cout << "closed " << reason << std::endl;
        // A little longer, so a second report would show.
        QTimer::singleShot(200, [] { QCoreApplication::quit(); });
    };
    connection->start();
    QTimer::singleShot(20'000, [] { QCoreApplication::exit(3); });
    return application.exec();
}
