#pragma once

#include "DuvoKit/Link/ClockOffset.h"

#include <mutex>

namespace duvo {

// One host link's estimate of the host's clock, shared by every session of the link. Every
// read and write of `clock` happens under `lock`.
struct ClockBox {
    std::mutex lock;
    ClockOffset clock;

    ClockOffset read() {
        std::lock_guard guard(lock);
        return clock;
    }
};

}  // namespace duvo
