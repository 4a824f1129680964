#include "DuvoKit/PairingGate.h"

#include <algorithm>

namespace duvo {

bool PairingGate::admit(double now) {
    // An attempt exactly 60 s old still counts; only older ones leave the window.
    std::erase_if(attempts, [&](double instant) { return now - instant > window; });
    if (attempts.size() >= static_cast<std::size_t>(limit)) return false;
    attempts.push_back(now);
    return true;
}

}  // namespace duvo
