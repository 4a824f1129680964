#pragma once

#include "DuvoKit/Companions/RestartPolicy.h"
#include "Watchdog/Watch/Instance.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace duvo {

// Starts the main application again when it ends without quitting. It learns of an ending from
// the termination notice (`ended`) and from the 1 s poll (`poll`); either way the instance is
// decided once. All of it runs on the main thread.
class Watchdog {
public:
    // What a relaunch gave: the new process's id, or why it could not start.
    struct Relaunch {
        std::optional<std::int64_t> pid;
        std::string error;
    };

    // The outside world, real in the program and scripted in tests.
    struct World {
        std::function<std::vector<Instance>()> running;       // instances of the main application
        std::function<std::optional<std::string>()> marker;  // the run marker's text, when readable
        std::function<double()> now;                          // seconds on a monotonic clock
        std::function<Relaunch()> relaunch;                   // starts the application with "--restarted"
        std::function<void(const std::string&)> log;          // one line of the event log
        // Lets go of what an ended run held down for viewers; says what, "" for nothing.
        std::function<std::string()> release;
    };

    explicit Watchdog(World world);

    // Logs the start and takes the instances running now as known.
    void start(std::int64_t ownPid, const std::string& appPath);

    // The poll: every known instance that no longer runs has ended; the running ones become known.
    void poll();

    // A termination notice for an instance.
    void ended(const Instance& instance);

    // A start notice: the instance is known from now on, so the poll catches its end as well.
    void appeared(const Instance& instance);

    // The decision for one vanished instance, taken once per instance.
    void stopped(const Instance& instance);

private:
    World world_;
    RestartPolicy policy_;
    std::set<Instance> known_;
    std::set<Instance> handled_;
};

}  // namespace duvo
