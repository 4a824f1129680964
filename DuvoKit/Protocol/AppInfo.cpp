/*
 * Decides whether an installed application is offered to viewers; a missing and an empty
 * identifier are both turned down.
 */
#include "DuvoKit/Protocol/AppInfo.h"

namespace duvo {

bool AppInfo::listable(const std::optional<std::string>& bundleID, bool backgroundOnly, bool agent,
                       const std::set<std::string>& never) {
    if (!bundleID || bundleID->empty()) return false;
    if (backgroundOnly || agent) return false;
    return !never.contains(*bundleID);
}

}  // namespace duvo
