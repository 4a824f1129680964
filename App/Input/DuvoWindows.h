#pragma once

#include "DuvoKit/Core/Geometry.h"

namespace duvo {

// This process's own top-level windows as X shows them, for a shared window they cover.
namespace DuvoWindows {

// Lowers this process's visible windows that hold the root point (X pixels) to the bottom of
// the stack and hands the requests to the server; says whether there was one.
bool stepAside(Point point);
// Whether a window of this process holds the keyboard focus.
bool holdFocus();

}  // namespace DuvoWindows

}  // namespace duvo
