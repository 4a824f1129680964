#pragma once

#include "App/Host/HostClock.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

namespace duvo {

// Log lines that a peer can cause as often as it likes (a refused connection, an application
// it may not launch), written at most once a second for each peer and reason: the first at
// once, those that follow within the second folded into one line with their count when the
// second is over. A flood of them then cannot push the log's history out.
class LogFold {
public:
    static constexpr std::chrono::milliseconds period{1000};
    // Past this many keys, those with nothing folded and nothing due are forgotten.
    static constexpr std::size_t keysKept = 64;

    LogFold(HostClock clock, std::function<void(const std::string&)> write);

    // Writes `line` now, or counts it under `key` (the peer and the reason) when a line of
    // that key was written less than a second ago.
    void write(const std::string& key, const std::string& line);

private:
    struct Fold {
        double written = 0;
        std::int64_t folded = 0;
        std::string last;
        bool due = false;
    };
    struct State {
        std::function<void(const std::string&)> write;
        std::map<std::string, Fold> folds;
    };
    static void flush(State& state, const std::string& key, double now);

    HostClock clock_;
    std::shared_ptr<State> state_;
};

}  // namespace duvo
