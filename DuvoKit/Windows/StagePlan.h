#pragma once

#include "DuvoKit/Core/Geometry.h"

// The geometry and timing of moving a shared window onto a stage display of its own.
namespace duvo::StagePlan {

// Room around a window on each side of its stage display.
constexpr Size margin{160, 80};
// The smallest stage display.
constexpr Size minimum{1600, 1000};
// Extra room added when a stage display has to grow.
constexpr Size slack{400, 300};

// The size of the stage display for a window of `window` points.
Size displaySize(Size window);
// The origin that centres a window on a display, rounded half away from zero to whole points.
// A window larger than the display starts before the display's edge.
Point origin(Size window, Rect display);
// Seconds before a staged window is given back after its session ended: a viewer whose
// connection dropped may come back for it.
double grace(bool connectionDropped);

}  // namespace duvo::StagePlan
