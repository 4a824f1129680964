/*
 * Reads std::chrono::steady_clock as fractional seconds, so wall-clock changes do not affect it.
 */
#include "DuvoPlatform/Support/MonotonicClock.h"

#include <chrono>

namespace duvo {

double monotonicSeconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

}  // namespace duvo
