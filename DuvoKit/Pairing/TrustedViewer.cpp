#include "DuvoKit/Pairing/TrustedViewer.h"

#include "DuvoKit/Core/Json.h"

#include <algorithm>
#include <utility>

namespace duvo {

std::vector<TrustedViewer> TrustedViewer::adding(const TrustedViewer& viewer, const std::vector<TrustedViewer>& list) {
    std::vector<TrustedViewer> result;
    result.reserve(list.size() + 1);
    std::copy_if(list.begin(), list.end(), std::back_inserter(result),
                 [&](const TrustedViewer& entry) { return entry.deviceID != viewer.deviceID; });
    result.push_back(viewer);
    return result;
}

namespace {

// Turns `permission` on in every stored record that does not state it; records that state it,
// on or off, keep what they state.
Json grantingWhereUnstated(Json stored, const char* permission) {
    if (!stored.is_array()) return stored;
    for (auto& record : stored) {
        if (!record.is_object()) continue;
        auto permissions = record.find("permissions");
        if (permissions == record.end() || !permissions->is_object()) continue;
        if (!permissions->contains(permission)) (*permissions)[permission] = true;
    }
    return stored;
}

}  // namespace

Json TrustedViewer::keepingSound(Json stored) { return grantingWhereUnstated(std::move(stored), "audio"); }

Json TrustedViewer::sharingClipboard(Json stored) { return grantingWhereUnstated(std::move(stored), "clipboard"); }

}  // namespace duvo
