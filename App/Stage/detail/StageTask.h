#pragma once

// The stage work is a sequence of waits on the main thread (a settle pause, polls every
// 0.05 s, waits for `busy`). Written as coroutines it reads in the order it runs; each wait
// hands the rest of the work to the host clock's timer and returns to the event loop.

#include "App/Host/HostClock.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <coroutine>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace duvo {

template <class T = void>
class StageTask;

namespace detail {

struct StageFinal {
    bool await_ready() noexcept { return false; }
    template <class Promise>
    std::coroutine_handle<> await_suspend(std::coroutine_handle<Promise> handle) noexcept {
        auto next = handle.promise().continuation;
        return next ? next : std::noop_coroutine();
    }
    void await_resume() noexcept {}
};

struct StagePromiseBase {
    std::coroutine_handle<> continuation;
    std::suspend_always initial_suspend() noexcept { return {}; }
    StageFinal final_suspend() noexcept { return {}; }
    void unhandled_exception() { std::terminate(); }
};

template <class T>
struct StagePromise : StagePromiseBase {
    std::optional<T> value;
    StageTask<T> get_return_object();
    void return_value(T result) { value = std::move(result); }
    T take() { return std::move(*value); }
};

template <>
struct StagePromise<void> : StagePromiseBase {
    StageTask<void> get_return_object();
    void return_void() {}
    void take() {}
};

// A started coroutine that nobody awaits; it frees itself at its end.
struct StageDetached {
    struct promise_type {
        StageDetached get_return_object() { return {}; }
        std::suspend_never initial_suspend() noexcept { return {}; }
        std::suspend_never final_suspend() noexcept { return {}; }
        void return_void() {}
        void unhandled_exception() { std::terminate(); }
    };
};

}  // namespace detail

// Lazy: the work begins when the task is awaited or handed to start().
template <class T>
class [[nodiscard]] StageTask {
public:
    using promise_type = detail::StagePromise<T>;

    explicit StageTask(std::coroutine_handle<promise_type> handle) : handle_(handle) {}
    StageTask(StageTask&& other) noexcept : handle_(std::exchange(other.handle_, {})) {}
    StageTask& operator=(StageTask&&) = delete;
    StageTask(const StageTask&) = delete;
    ~StageTask() {
        if (handle_) handle_.destroy();
    }

    auto operator co_await() && noexcept {
        struct Awaiter {
            std::coroutine_handle<promise_type> handle;
            bool await_ready() noexcept { return false; }
            std::coroutine_handle<> await_suspend(std::coroutine_handle<> waiting) noexcept {
                handle.promise().continuation = waiting;
                return handle;
            }
            T await_resume() { return handle.promise().take(); }
        };
        return Awaiter{handle_};
    }

private:
    std::coroutine_handle<promise_type> handle_;
};

namespace detail {

template <class T>
StageTask<T> StagePromise<T>::get_return_object() {
    return StageTask<T>(std::coroutine_handle<StagePromise<T>>::from_promise(*this));
}

inline StageTask<void> StagePromise<void>::get_return_object() {
    return StageTask<void>(std::coroutine_handle<StagePromise<void>>::from_promise(*this));
}

template <class T>
StageDetached runDetached(StageTask<T> task, std::function<void(T)> done) {
    T result = co_await std::move(task);
    if (done) done(std::move(result));
}

inline StageDetached runDetached(StageTask<void> task, std::function<void()> done) {
    co_await std::move(task);
    if (done) done();
}

}  // namespace detail

// Runs the task now, up to its first wait, and calls `done` with its result at its end.
template <class T>
void start(StageTask<T> task, std::function<void(T)> done = {}) {
    detail::runDetached(std::move(task), std::move(done));
}

inline void start(StageTask<void> task, std::function<void()> done = {}) {
    detail::runDetached(std::move(task), std::move(done));
}

// Suspends for the given seconds on the clock's timer.
struct StageSleep {
    const HostClock& clock;
    double seconds;

    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> waiting) const {
        auto delay = std::chrono::milliseconds(std::llround(std::max(0.0, seconds) * 1000));
        clock.after(delay, [waiting] { waiting.resume(); });
    }
    void await_resume() const noexcept {}
};

// Suspends until a callback-style call reports its value. A call that reports at once, before
// it returns, does not suspend at all, so the coroutine is never resumed from inside its own
// suspension.
template <class T>
class StageCallback {
public:
    using Begin = std::function<void(std::function<void(T)> report)>;

    explicit StageCallback(Begin begin) : begin_(std::move(begin)) {}

    bool await_ready() const noexcept { return false; }
    bool await_suspend(std::coroutine_handle<> waiting) {
        enum State { calling, suspended, reported };
        auto state = std::make_shared<State>(calling);
        begin_([this, waiting, state](T value) {
            result_ = std::move(value);
            if (*state == suspended) {
                waiting.resume();
            } else {
                *state = reported;
            }
        });
        if (*state == reported) return false;
        *state = suspended;
        return true;
    }
    T await_resume() { return std::move(*result_); }

private:
    Begin begin_;
    std::optional<T> result_;
};

}  // namespace duvo
