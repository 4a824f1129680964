#include "DuvoPlatform/Sound/detail/PulseLoop.h"

#include <pulse/pulseaudio.h>

namespace duvo::detail {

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
    pa_threaded_mainloop_lock(loop_);
    running_ = pa_threaded_mainloop_start(loop_) >= 0;
    while (running_) {
        const pa_context_state_t state = pa_context_get_state(context_);
        if (state == PA_CONTEXT_READY) ready_ = true;
        if (state == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(state)) break;
        pa_threaded_mainloop_wait(loop_);
    }
    pa_threaded_mainloop_unlock(loop_);
}

PulseLoop::~PulseLoop() {
    if (running_) {
        pa_threaded_mainloop_lock(loop_);
        pa_context_set_state_callback(context_, nullptr, nullptr);
        pa_context_disconnect(context_);
        pa_threaded_mainloop_unlock(loop_);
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

PulseLoop::Lock::Lock(const PulseLoop& loop) : owner_(loop), held_(loop.running_ && !loop.inLoop()) {
    if (held_) pa_threaded_mainloop_lock(owner_.loop_);
}

PulseLoop::Lock::~Lock() {
    if (held_) pa_threaded_mainloop_unlock(owner_.loop_);
}

}  // namespace duvo::detail
