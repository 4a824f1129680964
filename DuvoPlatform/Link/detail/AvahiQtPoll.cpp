/*
 * Lets Avahi wait for sockets and deadlines through Qt's event loop. Avahi calls the functions in
 * one static table to make, change and free watches and timeouts; each watch drives up to two
 * socket notifiers, and each timeout a timer. When one of these signals, a lambda holding the raw
 * watch or timeout pointer calls back into Avahi, so freeing must cut the signal before the memory
 * goes.
 */
#include "DuvoPlatform/Link/detail/AvahiQtPoll.h"

#include <QSocketNotifier>
#include <QTimer>

#include <sys/time.h>

#include <chrono>
#include <memory>

// Avahi names these types only; their contents are ours.
struct AvahiWatch {
    int fd;
    AvahiWatchEvent wanted;
    AvahiWatchEvent happened = static_cast<AvahiWatchEvent>(0);
    AvahiWatchCallback callback;
    void* userdata;
    std::unique_ptr<QSocketNotifier> readable;
    std::unique_ptr<QSocketNotifier> writable;
};

struct AvahiTimeout {
    AvahiTimeoutCallback callback;
    void* userdata;
    std::unique_ptr<QTimer> timer;
};

namespace duvo {

namespace {

// Notifiers and timers are let go with deleteLater: Avahi frees watches from inside their own
// callbacks, while the notifier is still delivering its signal.
template <class Object>
void release(std::unique_ptr<Object>& object) {
    if (!object) return;
    // Disconnecting comes first because the notifier outlives its watch until the deferred delete
    // runs, and its lambda holds a pointer to that watch.
    object->disconnect();
    object->setEnabled(false);
    object.release()->deleteLater();
}
void releaseTimer(std::unique_ptr<QTimer>& timer) {
    if (!timer) return;
    timer->disconnect();
    timer->stop();
    timer.release()->deleteLater();
}

// The event is stored before the callback so that watchGetEvents, called from inside it, gives the
// same answer.
void fire(AvahiWatch* watch, AvahiWatchEvent event) {
    watch->happened = event;
    watch->callback(watch, watch->fd, event, watch->userdata);
    // The watch may be gone now; nothing of it is touched after the callback.
}

// Notifiers are made when first wanted, then only switched on or off. Hang-up and error interest
// also turns on the read notifier, which reports AVAHI_WATCH_IN.
void applyEvents(AvahiWatch* watch) {
    const bool wantsRead = watch->wanted & (AVAHI_WATCH_IN | AVAHI_WATCH_HUP | AVAHI_WATCH_ERR);
    const bool wantsWrite = watch->wanted & AVAHI_WATCH_OUT;
    if (wantsRead && !watch->readable) {
        watch->readable = std::make_unique<QSocketNotifier>(watch->fd, QSocketNotifier::Read);
        QObject::connect(watch->readable.get(), &QSocketNotifier::activated, [watch] { fire(watch, AVAHI_WATCH_IN); });
    }
    if (wantsWrite && !watch->writable) {
        watch->writable = std::make_unique<QSocketNotifier>(watch->fd, QSocketNotifier::Write);
        QObject::connect(watch->writable.get(), &QSocketNotifier::activated, [watch] { fire(watch, AVAHI_WATCH_OUT); });
    }
    if (watch->readable) watch->readable->setEnabled(wantsRead);
    // A socket with room to send is writable nearly all the time, so a write notifier left on
    // would keep waking the loop.
    if (watch->writable) watch->writable->setEnabled(wantsWrite);
}

AvahiWatch* watchNew(const AvahiPoll*, int fd, AvahiWatchEvent event, AvahiWatchCallback callback, void* userdata) {
    auto* watch = new AvahiWatch{fd, event, static_cast<AvahiWatchEvent>(0), callback, userdata, nullptr, nullptr};
    applyEvents(watch);
    return watch;
}

void watchUpdate(AvahiWatch* watch, AvahiWatchEvent event) {
    watch->wanted = event;
    applyEvents(watch);
}

AvahiWatchEvent watchGetEvents(AvahiWatch* watch) { return watch->happened; }

void watchFree(AvahiWatch* watch) {
    release(watch->readable);
    release(watch->writable);
    delete watch;
}

void arm(AvahiTimeout* timeout, const struct timeval* when) {
    if (!when) {
        timeout->timer->stop();
        return;
    }
    struct timeval now {};
    gettimeofday(&now, nullptr);
    // The deadline is absolute wall-clock time. From 10 s 900000 us to 12 s 100000 us is 2000 -
    // 800 = 1200 ms; a deadline already past becomes 0 and fires on a coming turn of the loop.
    const long long milliseconds =
        (static_cast<long long>(when->tv_sec) - now.tv_sec) * 1000 + (when->tv_usec - now.tv_usec) / 1000;
    timeout->timer->start(std::chrono::milliseconds(milliseconds > 0 ? milliseconds : 0));
}

AvahiTimeout* timeoutNew(const AvahiPoll*, const struct timeval* when, AvahiTimeoutCallback callback, void* userdata) {
    auto* timeout = new AvahiTimeout{callback, userdata, std::make_unique<QTimer>()};
    // Fires once per arming; Avahi sets a new time through timeoutUpdate when it wants another
    // call.
    timeout->timer->setSingleShot(true);
    QObject::connect(timeout->timer.get(), &QTimer::timeout,
                     [timeout] { timeout->callback(timeout, timeout->userdata); });
    arm(timeout, when);
    return timeout;
}

void timeoutUpdate(AvahiTimeout* timeout, const struct timeval* when) { arm(timeout, when); }

void timeoutFree(AvahiTimeout* timeout) {
    releaseTimer(timeout->timer);
    delete timeout;
}

}  // namespace

const AvahiPoll* AvahiQtPoll::get() {
    static const AvahiPoll poll = {nullptr,    watchNew,   watchUpdate, watchGetEvents,
                                   watchFree, timeoutNew, timeoutUpdate, timeoutFree};
    return &poll;
}

}  // namespace duvo
