#include "Watchdog/Watch/Watchdog.h"

#include "DuvoKit/Companions/RunMarker.h"

#include <algorithm>

namespace duvo {

Watchdog::Watchdog(World world) : world_(std::move(world)) {}

void Watchdog::start(std::int64_t ownPid, const std::string& appPath) {
    // The instances are taken before the line is written: whoever reads the line may count on
    // an instance that ran then being watched.
    for (const auto& instance : world_.running()) known_.insert(instance);
    world_.log("started (" + std::to_string(ownPid) + "), watching " + appPath);
}

void Watchdog::poll() {
    const auto current = world_.running();
    std::vector<Instance> gone;
    for (const auto& instance : known_) {
        if (std::find(current.begin(), current.end(), instance) == current.end()) gone.push_back(instance);
    }
    for (const auto& instance : gone) stopped(instance);
    for (const auto& instance : current) {
        if (!handled_.contains(instance)) known_.insert(instance);
    }
}

void Watchdog::ended(const Instance& instance) { stopped(instance); }

void Watchdog::appeared(const Instance& instance) {
    if (!handled_.contains(instance)) known_.insert(instance);
}

void Watchdog::stopped(const Instance& instance) {
    if (!handled_.insert(instance).second) return;
    known_.erase(instance);
    const std::string name = "Duvo (" + std::to_string(instance.pid) + ")";

    const auto marker = world_.marker();
    if (!RunMarker::says(marker ? std::optional<std::string_view>(*marker) : std::nullopt, instance.pid)) {
        world_.log(name + " quit; not started again");
        return;
    }
    // The instance itself may linger in the process table for a moment after its notice: it is
    // not "another Duvo".
    auto others = world_.running();
    std::erase(others, instance);
    if (!others.empty()) {
        world_.log(name + " stopped without quitting; another Duvo is running");
        return;
    }
    // X keeps a key down after the client that pressed it died: the host's person would type
    // with the viewer's Shift until something lets go, started again or not.
    if (world_.release) {
        if (const auto released = world_.release(); !released.empty()) world_.log(released);
    }
    if (!policy_.shouldRestart(world_.now())) {
        world_.log(name + " stopped without quitting, 3 times within 120 s: not started again");
        return;
    }
    world_.log(name + " stopped without quitting: starting it again");
    const auto relaunched = world_.relaunch();
    if (relaunched.pid) {
        world_.log("Duvo started again (" + std::to_string(*relaunched.pid) + ")");
    } else {
        world_.log("Duvo couldn\u2019t be started again: " + (relaunched.error.empty() ? "?" : relaunched.error));
    }
}

}  // namespace duvo
