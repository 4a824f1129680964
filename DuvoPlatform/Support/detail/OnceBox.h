#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>

namespace duvo {

// Lets several parties race to deliver one value: the first resume wins, later ones do nothing.
// The waiter is woken outside the lock.
template <class Value>
class OnceBox {
public:
    void resume(Value value) {
        {
            std::lock_guard guard(lock_);
            if (value_) return;
            value_ = std::move(value);
        }
        delivered_.notify_all();
    }

    // The delivered value, or nothing when none came within the limit.
    std::optional<Value> wait(std::chrono::milliseconds limit) {
        std::unique_lock guard(lock_);
        delivered_.wait_for(guard, limit, [this] { return value_.has_value(); });
        return value_;
    }

private:
    std::mutex lock_;
    std::condition_variable delivered_;
    std::optional<Value> value_;
};

}  // namespace duvo
