/*
 * Limits log lines per key by remembering when each key was last written and what was held back
 * since. write() either writes at once or folds the line and schedules one flush() on the clock,
 * which writes the latest line with the count. Nothing here locks, so calls and timers must not
 * overlap.
 */
#include "App/Host/detail/LogFold.h"

#include <cmath>
#include <cstdio>

namespace duvo {
namespace {

constexpr double periodSeconds = std::chrono::duration<double>(LogFold::period).count();

}  // namespace

LogFold::LogFold(HostClock clock, std::function<void(const std::string&)> write)
    : clock_(std::move(clock)), state_(std::make_shared<State>()) {
    state_->write = std::move(write);
}

void LogFold::write(const std::string& key, const std::string& line) {
    const double now = clock_.now();
    auto& folds = state_->folds;
    if (folds.size() > keysKept) {
        // Forgetting these loses nothing, as their next line would be written at once anyway; keys
        // with a flush due stay, even past the limit.
        std::erase_if(folds, [&](const auto& entry) { return !entry.second.due && now - entry.second.written >= periodSeconds; });
    }
    const auto found = folds.find(key);
    if (found == folds.end() || (!found->second.due && now - found->second.written >= periodSeconds)) {
        folds[key] = Fold{now, 0, {}, false};
        state_->write(line);
        return;
    }
    auto& fold = found->second;
    ++fold.folded;
    fold.last = line;
    if (fold.due) return;
    fold.due = true;
    // Written at 10.0 and folded first at 10.25, a key waits 0.75 s, so 750 ms.
    const double wait = std::max(0.0, fold.written + periodSeconds - now);
    // A pending timer does not keep the state alive: once the LogFold is gone, its summary is
    // dropped.
    std::weak_ptr<State> weak = state_;
    auto clock = clock_;
    clock_.after(std::chrono::milliseconds(static_cast<long long>(std::ceil(wait * 1000))), [weak, key, clock] {
        if (auto state = weak.lock()) flush(*state, key, clock.now());
    });
}

void LogFold::flush(State& state, const std::string& key, double now) {
    const auto found = state.folds.find(key);
    if (found == state.folds.end() || !found->second.due) return;
    auto& fold = found->second;
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%.1f", now - fold.written);
    state.write(fold.last + " (repeated " + std::to_string(fold.folded) + " times in " + seconds + " s)");
    // The summary itself opens a new period, so lines right after it are folded again.
    fold = Fold{now, 0, {}, false};
}

}  // namespace duvo
