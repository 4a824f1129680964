#pragma once

// The self-checks run as coroutines on the main thread: each wait hands the rest of the check
// to a timer and returns to the event loop, so the window keeps drawing and the session keeps
// answering while a check waits for the fixture's counters to come back in the pictures.

#include "App/Stage/detail/StageTask.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <coroutine>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace duvo {

template <class T = void>
using CheckTask = StageTask<T>;

// The clocks a check runs on. `now` is the media clock that also stamps the frame meter's
// fixture frames; tests hand in a clock they move themselves.
struct CheckClock {
    // Seconds on the media (monotonic) clock.
    std::function<double()> now;
    // Seconds since 1970.
    std::function<double()> wall;
    // Runs the work once on the main thread after the delay in seconds (never before it).
    std::function<void(double seconds, std::function<void()> work)> after;

    static CheckClock system();
};

// Suspends for the given seconds on the check's clock.
struct CheckSleep {
    const CheckClock& clock;
    double seconds;

    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> waiting) const {
        clock.after(seconds, [waiting] { waiting.resume(); });
    }
    void await_resume() const noexcept {}
};

namespace CheckResults {

// Index of the p-th fraction in a sorted list of n: p50 is n / 2 and p95 min(n − 1, ⌊0.95 n⌋);
// none for an empty list.
std::optional<std::size_t> index(std::size_t n, double fraction);
// p50, p95 and the largest of the values, −1 each when there are none.
struct Spread {
    double p50 = -1;
    double p95 = -1;
    double max = -1;
};
Spread spread(std::vector<double> values);

// Writes `text` as the results file `name` in the logs folder, atomically: a reader sees the
// old file or the whole new one. The folder is not made here. Answers the reason on failure.
std::optional<std::string> write(const std::string& name, const std::string& text);

// The rows of a check as its results file lists them: "checks", "passed" and "total".
nlohmann::json summary(const std::vector<nlohmann::json>& rows);

// The closing line's outcome: the error when there is one, else "N of M passed".
std::string outcome(const std::vector<nlohmann::json>& rows, const std::optional<std::string>& error);

// printf-style formatting into a string (coroutines keep no arrays of their own).
std::string printed(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The closing log line of a check: `outcome`, or, when the results file failed, that it failed
// and why, then the outcome.
std::string closing(const std::string& check, const std::string& outcome, const std::optional<std::string>& failed);

}  // namespace CheckResults
}  // namespace duvo
