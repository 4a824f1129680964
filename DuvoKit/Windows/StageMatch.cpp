/*
 * Compares two sizes side by side: one side more than 2 points apart is enough, exactly 2 is not.
 */
#include "DuvoKit/Windows/StageMatch.h"

#include <cmath>

namespace duvo::StageMatch {

bool isOffStage(Size listed, Size own) {
    if (own.width <= 0 || own.height <= 0) return false;
    return !(std::abs(listed.width - own.width) <= 2 && std::abs(listed.height - own.height) <= 2);
}

}  // namespace duvo::StageMatch
