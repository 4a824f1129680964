#pragma once

#include <QMetaObject>
#include <QObject>
#include <QThread>

#include <exception>
#include <future>
#include <memory>
#include <type_traits>
#include <utility>

// ThreadSanitizer sees two threads meet only through locks it instruments. Qt's event queues and
// thread pool, and GLib's mutexes, are built without it, so work posted through them looks
// unordered with what its poster did before, and every such hand-off reads as a race. The helpers
// here tell it where work crosses threads; outside a ThreadSanitizer build they cost nothing.
#if defined(__SANITIZE_THREAD__)
#define DUVO_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define DUVO_THREAD_SANITIZER 1
#endif
#endif

#ifdef DUVO_THREAD_SANITIZER
extern "C" void __tsan_acquire(void* addr);
extern "C" void __tsan_release(void* addr);
#endif

namespace duvo {

// A place two threads meet: what one did before `release` happens before what the other does
// after an `acquire` of the same place.
class HandOffPoint {
public:
    HandOffPoint() = default;
    // A copy or move is a new place, and is released at once: it is written last where work is
    // stored in a queue (see HandedOff), so everything stored before it is covered.
    HandOffPoint(const HandOffPoint&) { release(); }
    HandOffPoint(HandOffPoint&&) noexcept { release(); }
    HandOffPoint& operator=(const HandOffPoint&) {
        release();
        return *this;
    }
    HandOffPoint& operator=(HandOffPoint&&) noexcept {
        release();
        return *this;
    }

#ifdef DUVO_THREAD_SANITIZER
    void release() { __tsan_release(this); }
    void acquire() { __tsan_acquire(this); }
#else
    void release() {}
    void acquire() {}
#endif
};

// A stay of a foreign library's thread in Duvo's code (a GStreamer callback, say): it sees all
// that was released at the point before it came, and releases what it did as it leaves.
class HandOffVisit {
public:
    explicit HandOffVisit(HandOffPoint& point) : point_(point) { point_.acquire(); }
    ~HandOffVisit() { point_.release(); }
    HandOffVisit(const HandOffVisit&) = delete;
    HandOffVisit& operator=(const HandOffVisit&) = delete;

private:
    HandOffPoint& point_;
};

// Work to be run on another thread: everything done before it was posted, its own copy into
// the queue included, happens before it runs, and its run happens before it is destroyed
// (wherever the queue lets go of it).
template <class Work>
class HandedOff {
public:
    explicit HandedOff(Work work) : work_(std::move(work)) { point_.release(); }
    HandedOff(const HandedOff&) = default;
    HandedOff(HandedOff&&) noexcept = default;
    HandedOff& operator=(const HandedOff&) = default;
    HandedOff& operator=(HandedOff&&) noexcept = default;
    ~HandedOff() { point_.acquire(); }

    template <class... Arguments>
    decltype(auto) operator()(Arguments&&... arguments) {
        const HandOffVisit visit(point_);
        return work_(std::forward<Arguments>(arguments)...);
    }

private:
    Work work_;
    // Declared last, so it is copied last: its release follows the copy of the work.
    [[no_unique_address]] HandOffPoint point_;
};

template <class Work>
HandedOff<std::decay_t<Work>> handedOff(Work&& work) {
    return HandedOff<std::decay_t<Work>>(std::forward<Work>(work));
}

// Runs the work in a later turn of the event loop of the context's thread.
template <class Work>
bool postTo(QObject* context, Work&& work) {
    return QMetaObject::invokeMethod(context, handedOff(std::forward<Work>(work)), Qt::QueuedConnection);
}

// Runs the work on the context's thread and waits until it has run; what it did happens before
// this returns. False when the context went before the work could run. Called on the context's
// own thread it runs the work in place.
//
// Not Qt's blocking call: Qt frees the posted work on the waiting thread, in a step the
// sanitizer cannot order after the run. Here the work goes with its event on the context's
// thread, and the wait is on a promise it can see.
template <class Work>
bool runOn(QObject* context, Work&& work) {
    if (QThread::currentThread() == context->thread()) {
        work();
        return true;
    }
    auto ran = std::make_shared<std::promise<void>>();
    auto finished = ran->get_future();
    postTo(context, [&work, ran] {
        try {
            work();
            ran->set_value();
        } catch (...) {
            ran->set_exception(std::current_exception());
        }
    });
    // A context deleted first drops the event, and the promise with it, unkept.
    try {
        finished.get();
        return true;
    } catch (const std::future_error&) {
        return false;
    }
}

}  // namespace duvo
