/*
 * Reduces a set of phase bits to one code by testing them in a fixed order, so the first match
 * wins when several are set.
 */
#include "DuvoKit/Input/ScrollPhase.h"

namespace duvo::ScrollPhase {

namespace {
constexpr std::uint64_t began = 1, stationary = 2, changed = 4, ended = 8, cancelled = 16, mayBegin = 32;
}

std::uint8_t scroll(std::uint64_t appKit) {
    if (appKit & began) return 1;
    // Stationary has no code of its own and travels as changed: 2 and 4 both give 2.
    if (appKit & (stationary | changed)) return 2;
    if (appKit & ended) return 4;
    if (appKit & cancelled) return 8;
    if (appKit & mayBegin) return 128;
    return 0;
}

std::uint8_t momentum(std::uint64_t appKit) {
    if (appKit & began) return 1;
    if (appKit & (stationary | changed)) return 2;
    if (appKit & (ended | cancelled)) return 3;
    return 0;
}

}  // namespace duvo::ScrollPhase
