/*
 * Runs a libpulse context on its own loop thread and bounds each wait for the server with a timer
 * on that same loop. State changes and the timer signal the loop; a waiting caller wakes, tests
 * its condition again and sleeps on if it does not hold yet. The constructor brings up loop,
 * context, connection and thread in that order and stops at the first failure, so the destructor
 * takes down only what exists.
 */
#include "DuvoPlatform/Sound/detail/PulseLoop.h"

#include <pulse/pulseaudio.h>

namespace duvo::detail {

bool waitUntil(pa_threaded_mainloop* loop, pa_context* context, std::chrono::milliseconds limit,
               const std::function<bool()>& done) {
    // A condition that already holds needs no timer. With the 2000 ms limit the timer below is set
    // 2,000,000 microseconds ahead.
    if (done()) return true;
    struct Alarm {
        pa_threaded_mainloop* loop;
        bool rang = false;
    } alarm{loop};
    pa_time_event* event = pa_context_rttime_new(
        context, pa_rtclock_now() + pa_usec_t(limit.count()) * PA_USEC_PER_MSEC,
        [](pa_mainloop_api*, pa_time_event*, const struct timeval*, void* data) {
            auto& woken = *static_cast<Alarm*>(data);
            woken.rang = true;
            pa_threaded_mainloop_signal(woken.loop, 0);
        },
        &alarm);
    // Without the timer there is nothing to bound the wait with: it fails at once.
    while (event && !done() && !alarm.rang) pa_threaded_mainloop_wait(loop);
    // The timer points at `alarm` on this stack, so it must be gone before the function returns.
    if (event) pa_threaded_mainloop_get_api(loop)->time_free(event);
    // Asked once more, so a condition met just as the timer rang still counts as success.
    return done();
}

PulseLoop::PulseLoop(const std::string& threadName) {
    loop_ = pa_threaded_mainloop_new();
    if (!loop_) return;
    pa_threaded_mainloop_set_name(loop_, threadName.c_str());
    context_ = pa_context_new(pa_threaded_mainloop_get_api(loop_), "Duvo");
    if (!context_) return;
    pa_context_set_state_callback(
        context_, [](pa_context*, void* data) { pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(data), 0); },
        loop_);
    if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) return;
    // Taken before the thread starts: the loop cannot dispatch a state change until the wait below
    // gives the lock up, so no signal is missed.
    pa_threaded_mainloop_lock(loop_);
    running_ = pa_threaded_mainloop_start(loop_) >= 0;
    if (running_) {
        detail::waitUntil(loop_, context_, pulseAnswerLimit, [&] {
            // A failed or terminated context ends the wait too, hence the separate test for READY
            // afterwards.
            const pa_context_state_t state = pa_context_get_state(context_);
            return state == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(state);
        });
        ready_ = pa_context_get_state(context_) == PA_CONTEXT_READY;
    }
    pa_threaded_mainloop_unlock(loop_);
}

PulseLoop::~PulseLoop() {
    if (running_) {
        pa_threaded_mainloop_lock(loop_);
        pa_context_set_state_callback(context_, nullptr, nullptr);
        pa_context_disconnect(context_);
        pa_threaded_mainloop_unlock(loop_);
        // Stopping joins the loop's thread, which may need the lock to finish, so the lock is
        // released first.
        pa_threaded_mainloop_stop(loop_);
    } else if (context_) {
        pa_context_set_state_callback(context_, nullptr, nullptr);
        pa_context_disconnect(context_);
    }
    if (context_) pa_context_unref(context_);
    if (loop_) pa_threaded_mainloop_free(loop_);
}

void PulseLoop::drop(pa_stream* stream) {
    pa_stream_set_state_callback(stream, nullptr, nullptr);
    pa_stream_set_write_callback(stream, nullptr, nullptr);
    pa_stream_set_read_callback(stream, nullptr, nullptr);
    pa_stream_disconnect(stream);
    pa_stream_unref(stream);
}

bool PulseLoop::inLoop() const { return loop_ && pa_threaded_mainloop_in_thread(loop_); }

void PulseLoop::signal() { pa_threaded_mainloop_signal(loop_, 0); }

void PulseLoop::wait() { pa_threaded_mainloop_wait(loop_); }

bool PulseLoop::waitUntil(const std::function<bool()>& done) {
    return detail::waitUntil(loop_, context_, pulseAnswerLimit, done);
}

// Inside a callback the loop's thread already holds the lock, and without a running thread there
// is nobody to exclude; `held_` makes the destructor match what was done here.
PulseLoop::Lock::Lock(const PulseLoop& loop) : owner_(loop), held_(loop.running_ && !loop.inLoop()) {
    if (held_) pa_threaded_mainloop_lock(owner_.loop_);
}

PulseLoop::Lock::~Lock() {
    if (held_) pa_threaded_mainloop_unlock(owner_.loop_);
}

}  // namespace duvo::detail
