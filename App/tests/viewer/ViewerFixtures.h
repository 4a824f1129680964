#pragma once

#include "App/Viewer/ViewerClock.h"
#include "DuvoKit/Core/Json.h"
#include "DuvoKit/Input/InputEvent.h"
#include "DuvoPlatform/Support/EventLog.h"

#include <functional>
#include <map>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

namespace duvo {

// Input events in test failures as their wire JSON.
inline void PrintTo(const InputEvent& event, std::ostream* out) { *out << dumpJson(toJson(event)); }

}  // namespace duvo

namespace duvo::test {

// A clock the test moves itself: timers run when it is advanced past their time.
struct FakeClock {
    double now = 0;
    std::multimap<double, std::function<void()>> due;

    ViewerClock clock() {
        return ViewerClock{
            .now = [this] { return now; },
            .after = [this](std::chrono::milliseconds delay, std::function<void()> work) {
                due.emplace(now + double(delay.count()) / 1000, std::move(work));
            },
        };
    }

    void advance(double seconds) {
        double end = now + seconds;
        while (!due.empty() && due.begin()->first <= end) {
            auto first = due.begin();
            now = first->first;
            auto work = std::move(first->second);
            due.erase(first);
            work();
        }
        now = end;
    }
};

// The "viewer" lines of the event log written while it lives.
class ViewerLog {
public:
    ViewerLog() {
        EventLog::setObserver([this](std::string_view category, std::string_view message) {
            if (category != "viewer") return;
            std::lock_guard guard(lock_);
            lines_.emplace_back(message);
        });
    }
    ~ViewerLog() { EventLog::setObserver(nullptr); }

    std::vector<std::string> lines() const {
        std::lock_guard guard(lock_);
        return lines_;
    }
    std::string last() const {
        std::lock_guard guard(lock_);
        return lines_.empty() ? std::string() : lines_.back();
    }
    void clear() {
        std::lock_guard guard(lock_);
        lines_.clear();
    }

private:
    mutable std::mutex lock_;
    std::vector<std::string> lines_;
};

}  // namespace duvo::test
