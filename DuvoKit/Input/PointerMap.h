#pragma once

#include "DuvoKit/Core/Geometry.h"

// Where a viewer's view point lands on the host's screen.
namespace duvo::PointerMap {

// Scales a point of the viewer's view onto the shared window's frame (global screen points)
// and keeps it inside the frame, at least one point in from its right and bottom edges.
Point host(Point point, Size viewSize, Rect frame);

}  // namespace duvo::PointerMap
