#pragma once

#include <chrono>
#include <functional>
#include <string>

struct pa_context;
struct pa_stream;
struct pa_threaded_mainloop;

namespace duvo::detail {

// How long connecting to the sound server, one of its answers, or a stream's start may take:
// a server that is stopped or hung accepts the connection and then says nothing, and a caller
// must not wait for it for ever.
inline constexpr std::chrono::milliseconds pulseAnswerLimit{2000};

// Under the loop's lock: waits until `done` holds or `limit` has passed (the loop's own timer
// wakes the wait then). False on a time-out.
bool waitUntil(pa_threaded_mainloop* loop, pa_context* context, std::chrono::milliseconds limit,
               const std::function<bool()>& done);

// A libpulse context on a threaded main loop of its own, for one long-lived stream (a player
// or a recorder). The stream's callbacks run on the loop's thread; everything else takes the
// loop's lock around libpulse calls (`Lock`).
class PulseLoop {
public:
    // Connects and waits until the server answers; `connected()` says whether it did.
    explicit PulseLoop(const std::string& threadName);
    ~PulseLoop();
    PulseLoop(const PulseLoop&) = delete;
    PulseLoop& operator=(const PulseLoop&) = delete;

    bool connected() const { return ready_; }
    pa_context* context() const { return context_; }
    pa_threaded_mainloop* loop() const { return loop_; }
    // True on the loop's own thread (inside a callback).
    bool inLoop() const;
    // Wakes a caller waiting in `wait`.
    void signal();
    // Under the lock: gives it up until `signal`.
    void wait();
    // Under the lock: waits until `done` holds, at most `pulseAnswerLimit`; false on a time-out.
    bool waitUntil(const std::function<bool()>& done);

    // Under the lock: clears the stream's callbacks, disconnects it and gives it up.
    static void drop(pa_stream* stream);

    class Lock {
    public:
        explicit Lock(const PulseLoop& loop);
        ~Lock();
        Lock(const Lock&) = delete;
        Lock& operator=(const Lock&) = delete;

    private:
        const PulseLoop& owner_;
        bool held_;
    };

private:
    pa_threaded_mainloop* loop_ = nullptr;
    pa_context* context_ = nullptr;
    bool running_ = false;
    bool ready_ = false;
};

}  // namespace duvo::detail
