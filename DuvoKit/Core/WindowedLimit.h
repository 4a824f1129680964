#pragma once

#include <algorithm>
#include <cstddef>
#include <vector>

namespace duvo {

// The rule behind the pairing gate and the watchdog's brake: at most `limit` granted events
// within any `window` seconds. `granted` holds the times of those granted so far, oldest
// first; an event exactly `window` seconds old still counts. A refused event is not recorded,
// so refusals do not push the end of the wait further out.
inline bool grantWithin(std::vector<double>& granted, double now, int limit, double window) {
    std::erase_if(granted, [&](double time) { return now - time > window; });
    if (granted.size() >= static_cast<std::size_t>(limit)) return false;
    granted.push_back(now);
    return true;
}

}  // namespace duvo
