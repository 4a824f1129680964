#pragma once

#include <optional>

// Timing rules for windows that appear after a person's action. Times are seconds on the
// calling machine's monotonic clock.
namespace duvo::NewWindows {

// How long after a viewer's action a newly appearing window still counts as its result.
constexpr double afterAction = 10.0;
// How close a window's closing and another's appearing must be for one to replace the other.
constexpr double replacing = 3.0;

inline bool follows(std::optional<double> lastAction, double now) {
    if (!lastAction || now < *lastAction) return false;
    return now - *lastAction <= afterAction;
}

inline bool replaces(double closed, double opened) {
    const double apart = closed > opened ? closed - opened : opened - closed;
    return apart <= replacing;
}

}  // namespace duvo::NewWindows
