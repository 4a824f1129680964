#pragma once

#include "App/Viewer/SelfChecks/CheckRun.h"
#include "DuvoKit/SelfCheck/LatencyBarcode.h"
#include "DuvoPlatform/Video/VideoFrame.h"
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

// Draws one of the fixture's barcode rows (0 the draw time, 1 to 3 its counters) into the
// luma of a picture shown at one pixel per point, as the fixture draws it.
inline void stampBarcode(YuvFrame& picture, int row, std::uint32_t value) {
    const auto cells = LatencyBarcode::pattern(value);
    for (int cell = 0; cell < LatencyBarcode::cells; ++cell) {
        const Point centre = LatencyBarcode::centre(cell, row, picture.height);
        for (int dy = -3; dy <= 3; ++dy) {
            for (int dx = -2; dx <= 2; ++dx) {
                const auto x = std::size_t(centre.x + dx);
                const auto y = std::size_t(centre.y + dy);
                picture.planes[0][y * std::size_t(picture.strides[0]) + x] = cells[std::size_t(cell)] ? 235 : 16;
            }
        }
    }
}

// A results file of the logs folder; a discarded value when it is missing or no JSON.
inline nlohmann::json results(const char* name) {
    std::ifstream in(home() / "Library/Logs/Duvo" / name);
    std::stringstream text;
    text << in.rdbuf();
    return nlohmann::json::parse(text.str(), nullptr, false);
}

}  // namespace duvo::test
