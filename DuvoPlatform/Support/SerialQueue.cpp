#include "DuvoPlatform/Support/SerialQueue.h"

#include <pthread.h>

#include <cstdio>
#include <exception>
#include <future>
#include <string_view>

namespace duvo {

namespace {

// Linux keeps 15 bytes of a thread's name: the part after the common prefix says the most.
std::string threadName(std::string_view label) {
    constexpr std::string_view prefix = "com.fenwarik.duvo.";
    if (label.starts_with(prefix) && label.size() > prefix.size()) label.remove_prefix(prefix.size());
    return std::string(label.substr(0, 15));
}

}  // namespace

SerialQueue::SerialQueue(std::string label) : label_(std::move(label)), state_(std::make_shared<State>()) {
    worker_ = std::thread([state = state_, label = label_] { run(state, label); });
    pthread_setname_np(worker_.native_handle(), threadName(label_).c_str());
}

SerialQueue::~SerialQueue() {
    {
        std::lock_guard guard(state_->lock);
        state_->stopping = true;
    }
    state_->wake.notify_one();
    // A queue whose last owner lets go from inside one of its own items cannot wait for itself;
    // the thread keeps the shared state and ends after that item and the rest.
    if (isCurrent()) {
        worker_.detach();
    } else {
        worker_.join();
    }
}

void SerialQueue::async(std::function<void()> work) {
    // Once the item is queued, the queue may run it and be dropped by it before this call
    // wakes the thread: from then on only the shared state, held here, may be touched.
    const auto state = state_;
    {
        std::lock_guard guard(state->lock);
        state->pending.push_back(std::move(work));
    }
    state->wake.notify_one();
}

void SerialQueue::sync(const std::function<void()>& work) {
    if (isCurrent()) {
        work();
        return;
    }
    std::promise<void> done;
    auto finished = done.get_future();
    async([&] {
        try {
            work();
            done.set_value();
        } catch (...) {
            done.set_exception(std::current_exception());
        }
    });
    finished.get();
}

void SerialQueue::run(const std::shared_ptr<State>& state, const std::string& label) {
    std::unique_lock guard(state->lock);
    for (;;) {
        state->wake.wait(guard, [&] { return state->stopping || !state->pending.empty(); });
        if (state->pending.empty()) return;  // stopping, and nothing left to run
        auto work = std::move(state->pending.front());
        state->pending.pop_front();
        guard.unlock();
        // An item that throws must not take the queue, and every later item, down with it.
        try {
            work();
        } catch (const std::exception& error) {
            std::fprintf(stderr, "%s: a queued item failed: %s\n", label.c_str(), error.what());
        } catch (...) {
            std::fprintf(stderr, "%s: a queued item failed\n", label.c_str());
        }
        work = nullptr;  // captured state goes before the lock is taken again
        guard.lock();
    }
}

}  // namespace duvo
