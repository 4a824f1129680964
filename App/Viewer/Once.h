#pragma once

#include <mutex>

namespace duvo {

// Lets exactly one caller through: the first.
class Once {
public:
    // True for the first call only.
    bool first() {
        std::lock_guard guard(lock_);
        bool wasDone = done_;
        done_ = true;
        return !wasDone;
    }

private:
    std::mutex lock_;
    bool done_ = false;
};

}  // namespace duvo
