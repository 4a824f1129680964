#pragma once

#include "DuvoKit/Core/Uuid.h"

#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace duvo {

class FrameLog;

// The network statistics log of one media session: ten times a second a row of the wall-clock
// milliseconds and each named counter of the session's statistics (−1 when missing) into the
// frame log of the given side, whose header is "wall_ms" and the counter names.
namespace NetLog {

// Reads the session's statistics counters; called on the log's own thread.
using Sample = std::function<std::map<std::string, double>()>;

// The running sampler. Cancelling (or dropping it) lets a wait in progress end with one more
// row, then waits until the sampler has ended: the sample function is never called after.
class Task {
public:
    Task(std::string_view side, const Uuid& session, std::vector<std::string> keys, Sample sample);
    ~Task();
    Task(const Task&) = delete;
    Task& operator=(const Task&) = delete;

    void cancel();

private:
    void run(std::shared_ptr<FrameLog> log, std::vector<std::string> keys, Sample sample);

    std::mutex lock_;
    std::condition_variable wake_;
    bool cancelled_ = false;
    std::thread thread_;
};

// Makes the log (its header written before this returns) and starts sampling.
std::unique_ptr<Task> start(std::string_view side, const Uuid& session, std::vector<std::string> keys, Sample sample);

}  // namespace NetLog
}  // namespace duvo
