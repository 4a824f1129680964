/*
 * Samples named counters on a thread of its own and logs each sample as a row. The Task
 * constructor makes the log and starts the thread; run then waits, samples and writes until it
 * finds cancelled_ set. That flag is guarded by lock_, which is not held while sampling, so cancel
 * can set it meanwhile.
 */
#include "DuvoPlatform/SelfCheck/NetLog.h"

#include "DuvoPlatform/SelfCheck/FrameLog.h"

#include <chrono>

namespace duvo::NetLog {

namespace {

std::string header(const std::vector<std::string>& keys) {
    std::string text = "wall_ms";
    for (const auto& key : keys) text += "," + key;
    return text;
}

double wallMilliseconds() {
    return std::chrono::duration<double, std::milli>(std::chrono::system_clock::now().time_since_epoch()).count();
}

}  // namespace

Task::Task(std::string_view side, const Uuid& session, std::vector<std::string> keys, Sample sample) {
    // The header needs the keys before the thread takes them over, and their order fixes the
    // columns.
    auto log = std::make_shared<FrameLog>(side, session, header(keys));
    thread_ = std::thread([this, log, keys = std::move(keys), sample = std::move(sample)]() mutable {
        run(std::move(log), std::move(keys), std::move(sample));
    });
}

Task::~Task() { cancel(); }

void Task::cancel() {
    {
        std::lock_guard guard(lock_);
        cancelled_ = true;
    }
    wake_.notify_all();
    // A second call, such as the destructor's after cancel, finds nothing left to join.
    if (thread_.joinable()) thread_.join();
}

void Task::run(std::shared_ptr<FrameLog> log, std::vector<std::string> keys, Sample sample) {
    for (;;) {
        {
            std::unique_lock guard(lock_);
            // Cancelling during a sample ends here, without another row.
            if (cancelled_) return;
            // A wait ended by cancelling still writes its row.
            wake_.wait_for(guard, std::chrono::milliseconds(100), [this] { return cancelled_; });
        }
        const auto counters = sample();
        std::vector<double> row{wallMilliseconds()};
        for (const auto& key : keys) {
            auto found = counters.find(key);
            // Keeps the columns in line with the header: a missing counter is logged as "-1.0".
            row.push_back(found == counters.end() ? -1 : found->second);
        }
        log->write(row);
    }
}

std::unique_ptr<Task> start(std::string_view side, const Uuid& session, std::vector<std::string> keys, Sample sample) {
    return std::make_unique<Task>(side, session, std::move(keys), std::move(sample));
}

}  // namespace duvo::NetLog
