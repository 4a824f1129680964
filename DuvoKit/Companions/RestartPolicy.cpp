/*
 * Passes the recorded restarts and both limits to grantWithin.
 */
#include "DuvoKit/Companions/RestartPolicy.h"

#include "DuvoKit/Core/WindowedLimit.h"

namespace duvo {

bool RestartPolicy::shouldRestart(double now) {
    return grantWithin(restarts, now, limit, window);
}

}  // namespace duvo
