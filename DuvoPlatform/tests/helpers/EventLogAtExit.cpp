// Writes to the event log from detached threads that are still writing while the process
// ends, as a keychain probe that outlived its limit may be: `EventLogAtExit <threads>`.
// Returns from main as soon as every thread has written once; exits 0 unless the end goes wrong.

#include "DuvoPlatform/Support/EventLog.h"

#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>

namespace {

// Outlives main: the threads still count on it while the process ends.
std::atomic<int> started{0};

}  // namespace

int main(int argc, char** argv) {
    const int threads = argc > 1 ? std::atoi(argv[1]) : 4;
    for (int index = 0; index < threads; ++index) {
        std::thread([index] {
            for (long count = 0;; ++count) {
                duvo::EventLog::write("probe", "thread " + std::to_string(index) + " line " + std::to_string(count));
                if (count == 0) ++started;
            }
        }).detach();
    }
    while (started.load() < threads) std::this_thread::yield();
    duvo::EventLog::write("app", "main is done");
    return 0;
}
