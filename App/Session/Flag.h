#pragma once

#include <mutex>

namespace duvo {

// One Boolean behind its own lock, for a switch written on the main thread and read on
// another (a host session's `sendsAudio`, read on the capture's sound thread). Off when made.
class Flag {
public:
    bool on() const {
        std::lock_guard guard(lock_);
        return on_;
    }
    void set(bool on) {
        std::lock_guard guard(lock_);
        on_ = on;
    }

private:
    mutable std::mutex lock_;
    bool on_ = false;
};

}  // namespace duvo
