#include "DuvoPlatform/Video/QuantiserGuard.h"

namespace duvo {

QuantiserGuard::Limits QuantiserGuard::limitsForFrame(bool sharpRefresh) {
    Limits limits;
    if (sharpRefresh && (guarded_ >= 1 || pendingMinimumQP_ == overshootMinimumQP)) {
        // A sharp refresh must stay sharp: it ends the guard instead of being held down by it.
        guarded_ = 0;
        limits = {loosestMinimumQP, sharpRefreshQP};
    } else if (sharpRefresh) {
        limits = {pendingMinimumQP_, sharpRefreshQP};
    } else {
        limits = {pendingMinimumQP_, pendingMaximumQP_};
    }
    pendingMinimumQP_.reset();
    pendingMaximumQP_.reset();
    return limits;
}

void QuantiserGuard::outputArrived(bool sharpRefresh) {
    if (sharpRefresh) pendingMaximumQP_ = loosestMaximumQP;
}

bool QuantiserGuard::measure(std::int64_t bytes) {
    if (bytes > overshootLimit()) {
        // An overshoot during a running guard restarts it; the floor is already pending or set.
        if (guarded_ == 0) pendingMinimumQP_ = overshootMinimumQP;
        guarded_ = guardLength;
        guardedFrames_ += 1;
        return true;
    }
    if (guarded_ >= 1) {
        guarded_ -= 1;
        if (bytes < earlyEndLimit()) {
            guarded_ = 0;
            pendingMinimumQP_ = loosestMinimumQP;
        } else if (guarded_ == 0) {
            pendingMinimumQP_ = loosestMinimumQP;
        }
    }
    return false;
}

}  // namespace duvo
