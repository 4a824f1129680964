#pragma once

#include "App/Viewer/SelfChecks/CheckRun.h"

#include <functional>

namespace duvo {

// A bounded wait of the menu and clipboard checks: polls the condition every 10 ms on the
// check's clock and, once `limit` seconds have passed, asks it one last time, so a condition
// met exactly at the limit still counts. The answer is the condition's last answer.
//
// The condition is a named object of the awaiting coroutine, never a temporary of the co_await
// expression: GCC 12 destroys such temporaries twice, and a lambda holding anything on the heap
// then frees it twice.
inline CheckTask<bool> checkUntil(const CheckClock& clock, double limit, const std::function<bool()>& condition) {
    const double start = clock.now();
    for (;;) {
        if (clock.now() - start >= limit) co_return condition();
        if (condition()) co_return true;
        co_await CheckSleep{clock, 0.01};
    }
}

}  // namespace duvo
