/*
 * Keeps one process-wide set of encoding counters, and the hooks that are told of each reported
 * frame: a general one and one per source number. Counters and hooks have separate locks, so
 * looking up a hook never waits for a counter update. report() copies a hook's shared pointer
 * under the lock and calls it afterwards, so replacing a hook during its call neither blocks nor
 * destroys it.
 */
#include "DuvoPlatform/Video/EncoderCounters.h"

#include <map>
#include <memory>
#include <mutex>

namespace duvo::EncoderCounters {
namespace {

using Hook = std::shared_ptr<const std::function<void(const Frame&)>>;

struct Shared {
    std::mutex lock;
    Snapshot counts;
    std::mutex hookLock;
    Hook hook;
    std::map<std::uint64_t, Hook> sourceHooks;
};

Shared& shared() {
    static Shared* values = new Shared;  // never destroyed: encoder threads may outlive main
    return *values;
}

Hook currentHook() {
    auto& values = shared();
    std::lock_guard guard(values.hookLock);
    return values.hook;
}

// Uses find, not operator[], so asking about an unknown source adds no empty entry.
Hook currentHook(std::uint64_t source) {
    auto& values = shared();
    std::lock_guard guard(values.hookLock);
    auto found = values.sourceHooks.find(source);
    return found == values.sourceHooks.end() ? nullptr : found->second;
}

// An empty function becomes a null pointer, so callers need to test only the pointer.
Hook stored(std::function<void(const Frame&)> hook) {
    return hook ? std::make_shared<const std::function<void(const Frame&)>>(std::move(hook)) : nullptr;
}

}  // namespace

Snapshot snapshot() {
    auto& values = shared();
    std::lock_guard guard(values.lock);
    return values.counts;
}

// Everything one step changes appears together in snapshot(). The mutex is not recursive, so a
// step must not call snapshot() or change().
void change(const std::function<void(Snapshot&)>& step) {
    auto& values = shared();
    std::lock_guard guard(values.lock);
    step(values.counts);
}

void setOnFrame(std::function<void(const Frame&)> hook) {
    Hook replaced = stored(std::move(hook));
    auto& values = shared();
    std::lock_guard guard(values.hookLock);
    values.hook.swap(replaced);
    // The old hook is released after the lock, in `replaced`'s destructor.
}

std::function<void(const Frame&)> onFrame() {
    auto hook = currentHook();
    return hook ? *hook : std::function<void(const Frame&)>();
}

void setOnFrame(std::uint64_t source, std::function<void(const Frame&)> hook) {
    Hook replaced = stored(std::move(hook));
    auto& values = shared();
    std::lock_guard guard(values.hookLock);
    if (replaced) {
        values.sourceHooks[source].swap(replaced);
    } else if (auto found = values.sourceHooks.find(source); found != values.sourceHooks.end()) {
        // Moved out before the erase, so the old hook is destroyed after the guard, which was
        // declared later than `replaced`.
        replaced = std::move(found->second);
        values.sourceHooks.erase(found);
    }
}

std::function<void(const Frame&)> onFrame(std::uint64_t source) {
    auto hook = currentHook(source);
    return hook ? *hook : std::function<void(const Frame&)>();
}

void report(const Frame& frame) {
    if (auto hook = currentHook()) (*hook)(frame);
    if (auto hook = currentHook(frame.source)) (*hook)(frame);
}

}  // namespace duvo::EncoderCounters
