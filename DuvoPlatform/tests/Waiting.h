#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <vector>

namespace duvo::fixtures {

// How long a test waits for an event: as long as a busy machine may hold it up, and below the
// time ctest gives one test, so that an event that never comes fails with the test's own
// message. A test that can tell the event will not come fails at once instead.
inline constexpr std::chrono::minutes eventLimit{4};

// Values handed in from other threads, with a wait for a condition over them.
template <class Value>
class Inbox {
public:
    // Wakes the waiters under the lock: a waiter that has seen its value may let the inbox go
    // at once, and must not find this call still inside it.
    void put(Value value) {
        std::lock_guard guard(lock_);
        values_.push_back(std::move(value));
        changed_.notify_all();
    }

    bool waitFor(const std::function<bool(const std::vector<Value>&)>& condition,
                 std::chrono::milliseconds limit = eventLimit) {
        std::unique_lock guard(lock_);
        return changed_.wait_for(guard, limit, [&] { return condition(values_); });
    }

    std::vector<Value> values() const {
        std::lock_guard guard(lock_);
        return values_;
    }

    void clear() {
        std::lock_guard guard(lock_);
        values_.clear();
    }

private:
    mutable std::mutex lock_;
    std::condition_variable changed_;
    std::vector<Value> values_;
};

}  // namespace duvo::fixtures
