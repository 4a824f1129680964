/*
 * Supplies the timer and clocks a check waits on, and stateless helpers that turn its measurements
 * into a results file and a closing log line. spread() picks its percentiles through index(), and
 * outcome() takes its count from summary(). write() answers nullopt on success or a reason, which
 * closing() accepts as `failed`.
 */
#include "App/Viewer/SelfChecks/CheckRun.h"

#include "DuvoPlatform/Support/HomePaths.h"
#include "DuvoPlatform/Support/MonotonicClock.h"

#include <QSaveFile>
#include <QString>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>

namespace duvo {

CheckClock CheckClock::system() {
    CheckClock clock;
    clock.now = monotonicSeconds;
    clock.wall = [] {
        return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    };
    // Negative waits become 0. The small subtraction keeps a product that rounding left a hair
    // above a whole millisecond from costing one more: 0.0101 s still gives 11 ms.
    clock.after = [](double seconds, std::function<void()> work) {
        // Whole milliseconds, rounded up: a wait never ends before its time.
        const auto delay = std::chrono::milliseconds(std::llround(std::ceil(std::max(0.0, seconds) * 1000 - 1e-6)));
        QTimer::singleShot(delay, Qt::PreciseTimer, std::move(work));
    };
    return clock;
}

namespace CheckResults {

std::optional<std::size_t> index(std::size_t n, double fraction) {
    if (n == 0) return std::nullopt;
    const auto k = static_cast<std::size_t>(double(n) * fraction);
    return std::min(n - 1, k);
}

// Sorts its own copy, so the caller's order stays. Four values give p50 at index 2, the upper of
// the middle pair, and p95 at ⌊3.8⌋ = 3, the largest.
Spread spread(std::vector<double> values) {
    if (values.empty()) return {};
    std::sort(values.begin(), values.end());
    return {values[*index(values.size(), 0.5)], values[*index(values.size(), 0.95)], values.back()};
}

std::optional<std::string> write(const std::string& name, const std::string& text) {
    const auto folder = HomePaths::logFolder();
    if (!folder) return "there is no home folder";
    QSaveFile file(QString::fromStdString((*folder / name).string()));
    if (!file.open(QIODevice::WriteOnly)) return file.errorString().toStdString();
    // The result needs no test here: QSaveFile remembers a failed write, and commit() then fails
    // and leaves the old file in place.
    file.write(text.data(), qint64(text.size()));
    if (!file.commit()) return file.errorString().toStdString();
    return std::nullopt;
}

nlohmann::json summary(const std::vector<nlohmann::json>& rows) {
    nlohmann::json object;
    object["checks"] = rows;
    int passed = 0;
    // A row without "pass" counts as not passed.
    for (const auto& entry : rows) passed += entry.value("pass", false) ? 1 : 0;
    object["passed"] = passed;
    object["total"] = rows.size();
    return object;
}

std::string outcome(const std::vector<nlohmann::json>& rows, const std::optional<std::string>& error) {
    if (error) return *error;
    const int passed = summary(rows)["passed"].get<int>();
    return std::to_string(passed) + " of " + std::to_string(rows.size()) + " passed";
}

// Text beyond 511 characters is cut off, since vsnprintf keeps the last byte for the terminator.
std::string printed(const char* format, ...) {
    char text[512];
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(text, sizeof text, format, arguments);
    va_end(arguments);
    return text;
}

std::string closing(const std::string& check, const std::string& outcome, const std::optional<std::string>& failed) {
    if (!failed) return check + ": " + outcome;
    return check + ": the results file was not written (" + *failed + "); " + outcome;
}

}  // namespace CheckResults
}  // namespace duvo
