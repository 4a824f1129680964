#include "DuvoPlatform/Video/EncoderCounters.h"

#include <memory>
#include <mutex>

namespace duvo::EncoderCounters {
namespace {

struct Shared {
    std::mutex lock;
    Snapshot counts;
    std::mutex hookLock;
    std::shared_ptr<const std::function<void(const Frame&)>> hook;
};

Shared& shared() {
    static Shared* values = new Shared;  // never destroyed: encoder threads may outlive main
    return *values;
}

std::shared_ptr<const std::function<void(const Frame&)>> currentHook() {
    auto& values = shared();
    std::lock_guard guard(values.hookLock);
    return values.hook;
}

}  // namespace

Snapshot snapshot() {
    auto& values = shared();
    std::lock_guard guard(values.lock);
    return values.counts;
}

void change(const std::function<void(Snapshot&)>& step) {
    auto& values = shared();
    std::lock_guard guard(values.lock);
    step(values.counts);
}

void setOnFrame(std::function<void(const Frame&)> hook) {
    auto stored = hook ? std::make_shared<const std::function<void(const Frame&)>>(std::move(hook)) : nullptr;
    auto& values = shared();
    std::lock_guard guard(values.hookLock);
    values.hook.swap(stored);
    // The old hook is released after the lock, in `stored`'s destructor.
}

std::function<void(const Frame&)> onFrame() {
    auto hook = currentHook();
    return hook ? *hook : std::function<void(const Frame&)>();
}

void report(const Frame& frame) {
    if (auto hook = currentHook()) (*hook)(frame);
}

}  // namespace duvo::EncoderCounters
