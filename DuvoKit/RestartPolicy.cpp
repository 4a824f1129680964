#include "DuvoKit/RestartPolicy.h"

#include <algorithm>

namespace duvo {

bool RestartPolicy::shouldRestart(double now) {
    // A restart exactly `window` seconds ago still counts.
    std::erase_if(restarts, [&](double time) { return now - time > window; });
    if (static_cast<int>(restarts.size()) >= limit) return false;
    restarts.push_back(now);
    return true;
}

}  // namespace duvo
