/*
 * Works out a stage display's size, a window's origin on it and the waiting time from the
 * arguments and constants alone.
 */
#include "DuvoKit/Windows/StagePlan.h"

#include <algorithm>
#include <cmath>

namespace duvo::StagePlan {

Size displaySize(Size window) {
    // A 1000 × 900 window needs 1320 × 1060 with its margins and gets 1600 × 1060.
    return {std::max(window.width + 2 * margin.width, minimum.width),
            std::max(window.height + 2 * margin.height, minimum.height)};
}

Point origin(Size window, Rect display) {
    return {std::round(display.minX() + (display.width() - window.width) / 2),
            std::round(display.minY() + (display.height() - window.height) / 2)};
}

double grace(bool connectionDropped) { return connectionDropped ? 20 : 0; }

}  // namespace duvo::StagePlan
