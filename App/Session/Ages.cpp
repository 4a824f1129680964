#include "App/Session/Ages.h"

#include "DuvoKit/Core/Percentile.h"

namespace duvo {

Ages::Ages(std::function<double()> now) : now_(std::move(now)) {}

void Ages::add(double milliseconds) {
    std::lock_guard guard(lock_);
    // Read under the lock, so that the list stays in time order whatever thread adds.
    const double time = now_();
    // Trimmed in one go rather than per sample, so a long session pays for it rarely.
    if (values_.size() >= trimAt) values_.erase(values_.begin(), values_.end() - std::ptrdiff_t(keep - 1));
    values_.emplace_back(time, milliseconds);
}

std::optional<double> Ages::median() const {
    std::vector<double> all;
    {
        std::lock_guard guard(lock_);
        all.reserve(values_.size());
        for (const auto& [time, value] : values_) all.push_back(value);
    }
    return Percentile::of(all, 0.5);
}

std::optional<double> Ages::recentMedian() const {
    const double since = now_() - 1.0;
    std::vector<double> recent;
    {
        std::lock_guard guard(lock_);
        for (auto entry = values_.rbegin(); entry != values_.rend() && entry->first > since; ++entry) {
            recent.push_back(entry->second);
        }
    }
    return Percentile::of(recent, 0.5);
}

std::size_t Ages::count() const {
    std::lock_guard guard(lock_);
    return values_.size();
}

}  // namespace duvo
