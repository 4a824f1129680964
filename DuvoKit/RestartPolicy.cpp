/*
 * Answers from the stored restarts, limit and window through the shared grantWithin.
 */
#include "DuvoKit/RestartPolicy.h"

#include "DuvoKit/WindowedLimit.h"

namespace duvo {

bool RestartPolicy::shouldRestart(double now) {
    return grantWithin(restarts, now, limit, window);
}

}  // namespace duvo
