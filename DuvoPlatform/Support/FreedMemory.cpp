/*
 * Trims the glibc heap after a delay, folding requests into one pending release through an atomic
 * flag that any thread may set.
 */
#include "DuvoPlatform/Support/FreedMemory.h"

#include <QCoreApplication>
#include <QTimer>

#include <atomic>

#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace duvo {

namespace {

std::atomic<bool> releasePending{false};

void releaseNow() {
#ifdef __GLIBC__
    malloc_trim(0);
#endif
}

}  // namespace

void releaseFreedMemorySoon() {
    auto* application = QCoreApplication::instance();
    if (!application) {
        releaseNow();
        return;
    }
    if (releasePending.exchange(true)) return;
    // Queued to the application's thread even when asked from another one.
    QMetaObject::invokeMethod(application, [] {
        QTimer::singleShot(freedMemorySettle, QCoreApplication::instance(), [] {
            // Cleared before the trim, so a request made while it runs schedules another release
            // instead of being lost.
            releasePending = false;
            releaseNow();
        });
    }, Qt::QueuedConnection);
}

}  // namespace duvo
