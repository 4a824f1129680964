/*
 * Runs a dbus-daemon as a child process, keeps the address it prints and ends it with the object.
 */
#include "PrivateBus.h"

namespace duvo::test {

PrivateBus::PrivateBus() : daemon_(std::make_unique<QProcess>()) {
    daemon_->setProgram("dbus-daemon");
    // --nofork keeps the daemon our direct child, so the destructor ends the right process; its
    // address arrives on standard output.
    daemon_->setArguments({"--session", "--nofork", "--nopidfile", "--print-address=1"});
    daemon_->start();
    if (!daemon_->waitForStarted(5000)) return;
    // The daemon prints its address once it listens.
    while (!daemon_->canReadLine() && daemon_->waitForReadyRead(5000)) {
    }
    address_ = QString::fromUtf8(daemon_->readLine()).trimmed();
}

PrivateBus::~PrivateBus() {
    daemon_->terminate();
    // A daemon that ignores the request for two seconds is killed, then waited for again.
    if (!daemon_->waitForFinished(2000)) {
        daemon_->kill();
        daemon_->waitForFinished(2000);
    }
}

}  // namespace duvo::test
