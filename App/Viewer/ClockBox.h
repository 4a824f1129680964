#pragma once

#include "DuvoKit/Link/ClockOffset.h"

#include <mutex>

namespace duvo {

// A host link's estimate of the host clock: written on the main thread as pongs arrive, read
// by the link's sessions on their render threads, always under the lock.
struct ClockBox {
    mutable std::mutex lock;
    ClockOffset clock;

    ClockOffset read() const {
        std::lock_guard guard(lock);
        return clock;
    }
};

}  // namespace duvo
