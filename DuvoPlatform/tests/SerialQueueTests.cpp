/*
 * Pins down the order, threading, error handling and shutdown of SerialQueue. Several tests end
 * with an empty sync as a barrier: it returns once everything queued earlier has run, so plain
 * variables written by the items can then be read here without a lock.
 */
#include "DuvoPlatform/Support/SerialQueue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>
#include <thread>
#include <vector>

namespace duvo {
namespace {

TEST(SerialQueue, RunsItemsOneAtATimeInSubmissionOrder) {
    SerialQueue queue("com.fenwarik.duvo.test");
    std::vector<int> seen;  // touched only on the queue
    std::atomic<int> running{0};
    bool overlapped = false;
    for (int i = 0; i < 1000; ++i) {
        // i is captured by value because the loop has moved on by the time the item runs.
        queue.async([&, i] {
            // fetch_add returns the count before adding, so anything but 0 means another item was
            // still running.
            if (running.fetch_add(1) != 0) overlapped = true;
            seen.push_back(i);
            running.fetch_sub(1);
        });
    }
    queue.sync([] {});
    EXPECT_FALSE(overlapped);
    ASSERT_EQ(seen.size(), 1000u);
    for (int i = 0; i < 1000; ++i) EXPECT_EQ(seen[i], i);
}

TEST(SerialQueue, ItemsFromManyThreadsAllRunOnTheQueueThread) {
    SerialQueue queue("com.fenwarik.duvo.test");
    std::atomic<int> count{0};
    std::atomic<bool> offQueue{false};
    std::vector<std::thread> submitters;
    for (int t = 0; t < 8; ++t) {
        submitters.emplace_back([&] {
            for (int i = 0; i < 500; ++i) {
                queue.async([&] {
                    if (!queue.isCurrent()) offQueue = true;
                    ++count;
                });
            }
        });
    }
    // Joined before the sync, or some of the 8 times 500 items might be queued behind the barrier
    // and missed by the count.
    for (auto& thread : submitters) thread.join();
    queue.sync([] {});
    EXPECT_EQ(count.load(), 4000);
    EXPECT_FALSE(offQueue.load());
}

TEST(SerialQueue, EndingRunsWhatIsQueuedFirst) {
    std::atomic<int> count{0};
    {
        SerialQueue queue("com.fenwarik.duvo.test");
        // The queue is declared after count and so destroyed first, which lets the items still
        // waiting at its end use count.
        for (int i = 0; i < 100; ++i) queue.async([&] { ++count; });
    }
    EXPECT_EQ(count.load(), 100);
}

TEST(SerialQueue, SyncFromTheQueueItselfRunsInPlace) {
    SerialQueue queue("com.fenwarik.duvo.test");
    bool inner = false;
    // If the inner call queued its item and waited, it would wait for the very thread it is on and
    // never return.
    queue.sync([&] { queue.sync([&] { inner = true; }); });
    EXPECT_TRUE(inner);
}

TEST(SerialQueue, AThrowingItemDoesNotStopLaterOnes) {
    SerialQueue queue("com.fenwarik.duvo.test");
    bool later = false;
    queue.async([] { throw std::runtime_error("boom"); });
    queue.async([&] { later = true; });
    queue.sync([] {});
    EXPECT_TRUE(later);
    // An exception from a sync item reaches the caller, while one from an async item has no caller
    // to go to.
    EXPECT_THROW(queue.sync([] { throw std::runtime_error("reported"); }), std::runtime_error);
}

TEST(SerialQueue, DroppedFromInsideItsOwnItem) {
    auto queue = std::make_shared<SerialQueue>("com.fenwarik.duvo.test");
    std::promise<void> finished;
    auto done = finished.get_future();
    // A raw pointer, so that the shared pointer reset inside the item is the only owner.
    auto* raw = queue.get();
    raw->async([&queue, &finished] {
        queue.reset();  // the last owner lets go on the queue's own thread
        finished.set_value();
    });
    // The limit turns a hang in the queue's destructor into a failure.
    ASSERT_EQ(done.wait_for(std::chrono::seconds(5)), std::future_status::ready);
}

}  // namespace
}  // namespace duvo
