#pragma once

#include "DuvoKit/Core/Geometry.h"

namespace duvo::StageMatch {

// Whether a window stands off the current Stage Manager stage: there the window list shows it
// as a reduced image, so its listed size differs from its own size by more than 2 points.
// An own size that is not known (0 or less) is never off stage.
bool isOffStage(Size listed, Size own);

}  // namespace duvo::StageMatch
