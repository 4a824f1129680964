#pragma once

#include "App/Viewer/SelfChecks/CheckRun.h"
#include "TestSupport.h"
#include "ViewerFixtures.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>

namespace duvo::test {

// The checks' clock, moved by the test: every wait ends at once at its time.
struct CheckTime {
    double now = 100;
    double wall = 1.7e9;
    std::multimap<double, std::function<void()>> due;

    CheckClock clock() {
        return {[this] { return now; }, [this] { return wall + now; },
                [this](double seconds, std::function<void()> work) { due.emplace(now + seconds, std::move(work)); }};
    }
    // Runs the work at that many seconds from now, among the check's own timers.
    void after(double seconds, std::function<void()> work) { due.emplace(now + seconds, std::move(work)); }
    // Runs the timers in time order until none is left (or the limit passes).
    void run(double limit = 600) {
        const double end = now + limit;
        while (!due.empty() && due.begin()->first <= end) {
            auto first = due.begin();
            now = std::max(now, first->first);
            auto work = std::move(first->second);
            due.erase(first);
            work();
        }
    }
};

inline bool logged(const ViewerLog& log, const std::string& line) {
    const auto lines = log.lines();
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// A results file of the logs folder; a discarded value when it is missing or no JSON.
inline nlohmann::json results(const char* name) {
    std::ifstream in(home() / "Library/Logs/Duvo" / name);
    std::stringstream text;
    text << in.rdbuf();
    return nlohmann::json::parse(text.str(), nullptr, false);
}

}  // namespace duvo::test
