#include "DuvoKit/Pairing/TrustedViewer.h"

#include <algorithm>

namespace duvo {

std::vector<TrustedViewer> TrustedViewer::adding(const TrustedViewer& viewer, const std::vector<TrustedViewer>& list) {
    std::vector<TrustedViewer> result;
    result.reserve(list.size() + 1);
    std::copy_if(list.begin(), list.end(), std::back_inserter(result),
                 [&](const TrustedViewer& entry) { return entry.deviceID != viewer.deviceID; });
    result.push_back(viewer);
    return result;
}

Json TrustedViewer::keepingSound(Json stored) {
    if (!stored.is_array()) return stored;
    for (auto& record : stored) {
        if (!record.is_object()) continue;
        auto permissions = record.find("permissions");
        if (permissions == record.end() || !permissions->is_object()) continue;
        if (!permissions->contains("audio")) (*permissions)["audio"] = true;
    }
    return stored;
}

}  // namespace duvo
