#include "DuvoKit/Windows/OffStageWatch.h"

namespace duvo {

std::set<std::uint32_t> OffStageWatch::check(const std::set<std::uint32_t>& offStage) {
    std::map<std::uint32_t, int> next;
    std::set<std::uint32_t> due;
    for (auto id : offStage) {
        auto it = seen_.find(id);
        // A window reported for hours stops counting at the threshold rather than overflowing.
        const int count = it == seen_.end() ? 1 : (it->second > checks ? checks + 1 : it->second + 1);
        next[id] = count;
        if (count == checks) due.insert(id);
    }
    seen_ = std::move(next);
    return due;
}

}  // namespace duvo
