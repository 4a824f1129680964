/*
 * Pairs monotonic seconds with single-shot timers bound to the application object, so work still
 * pending when that object is destroyed never runs.
 */
#include "App/Host/HostClock.h"

#include "DuvoPlatform/Support/MonotonicClock.h"

#include <QCoreApplication>
#include <QTimer>

namespace duvo {

HostClock HostClock::system() {
    return HostClock{
        .now = monotonicSeconds,
        .after =
            [](std::chrono::milliseconds delay, std::function<void()> work) {
                QTimer::singleShot(delay, QCoreApplication::instance(), std::move(work));
            },
    };
}

}  // namespace duvo
