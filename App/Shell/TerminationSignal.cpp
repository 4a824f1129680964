#include "App/Shell/TerminationSignal.h"

#include "DuvoPlatform/Support/EventLog.h"

#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace duvo {

namespace {

// The write end for the handler; one per process.
volatile std::sig_atomic_t writeEnd = -1;

extern "C" void onSignal(int) {
    const int saved = errno;
    const char byte = 1;
    if (writeEnd >= 0) [[maybe_unused]] auto written = ::write(writeEnd, &byte, 1);
    errno = saved;
}

}  // namespace

TerminationSignal::TerminationSignal(QObject* parent) : QObject(parent) {
    if (::pipe2(pipe_, O_CLOEXEC | O_NONBLOCK) != 0) {
        EventLog::write("app", std::string("SIGTERM can't quit Duvo: ") + std::strerror(errno));
        return;
    }
    writeEnd = pipe_[1];
    notifier_ = new QSocketNotifier(pipe_[0], QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, &TerminationSignal::arrived);
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &action, nullptr);
    // A blocked signal stays blocked across exec: a launcher copy's helper, which takes SIGTERM
    // through a signalfd, hands that on to the Duvo it starts through the URL handler.
    sigset_t terminating;
    sigemptyset(&terminating);
    sigaddset(&terminating, SIGTERM);
    ::pthread_sigmask(SIG_UNBLOCK, &terminating, nullptr);
}

TerminationSignal::~TerminationSignal() {
    if (pipe_[0] < 0) return;
    ::signal(SIGTERM, SIG_DFL);
    writeEnd = -1;
    ::close(pipe_[0]);
    ::close(pipe_[1]);
}

void TerminationSignal::arrived() {
    char buffer[16];
    while (::read(pipe_[0], buffer, sizeof buffer) > 0) {
    }
    if (onTerminate) onTerminate();
}

}  // namespace duvo
