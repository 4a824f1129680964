#include "App/Host/detail/IconQueue.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace duvo::test {
namespace {

// A drawing that waits until the test lets it go on, and notes the threads it ran on.
struct HeldDrawing {
    std::mutex lock;
    std::condition_variable changed;
    bool going = false;
    std::set<std::thread::id> threads;

    IconQueue::Drawing drawing() {
        return [this](const DesktopEntry& entry) -> std::optional<Bytes> {
            std::unique_lock held(lock);
            changed.wait(held, [this] { return going; });
            threads.insert(std::this_thread::get_id());
            // An entry without an icon draws nothing.
            if (entry.icon.empty()) return std::nullopt;
            return Bytes(entry.id.begin(), entry.id.end());
        };
    }
    void letGo() {
        std::lock_guard held(lock);
        going = true;
        changed.notify_all();
    }
};

// `count` entries with icons named prefix0…, then an id that is not drawn for this viewer and
// an entry without an icon.
IconQueue::Asked request(const std::string& prefix, int count) {
    IconQueue::Asked asked;
    for (int i = 0; i < count; ++i) {
        asked.emplace_back(prefix + std::to_string(i), DesktopEntry{.id = prefix + std::to_string(i), .icon = "icon"});
    }
    asked.emplace_back(prefix + "hidden", std::nullopt);
    asked.emplace_back(prefix + "plain", DesktopEntry{.id = prefix + "plain"});
    return asked;
}

TEST(IconQueueTest, OneThreadDrawsTheRequestsInOrderAndABoundedNumberWait) {
    application();
    HeldDrawing held;
    IconQueue queue(held.drawing());
    std::vector<std::string> sent;
    std::vector<int> done;
    const auto draw = [&](IconQueue::Asked asked) {
        return queue.draw(
            std::move(asked),
            [&](const std::string& id, Bytes png) {
                EXPECT_EQ(std::string(png.begin(), png.end()), id);
                sent.push_back(id);
            },
            [&](int count) { done.push_back(count); });
    };

    // Three of the largest requests fill the queue while its thread is held on the first icon.
    for (const auto* prefix : {"a", "b", "c"}) EXPECT_TRUE(draw(request(prefix, 399))) << prefix;
    EXPECT_EQ(queue.waiting(), IconQueue::waitingLimit);
    EXPECT_FALSE(draw(request("d", 0)));  // its icon-less entry would still be drawn
    EXPECT_TRUE(draw(IconQueue::Asked{{"e", std::nullopt}}));

    held.letGo();
    ASSERT_TRUE(runUntil([&] { return done.size() == 4; }));
    EXPECT_EQ(done, (std::vector<int>{399, 399, 399, 0}));
    std::vector<std::string> expected;
    for (const auto* prefix : {"a", "b", "c"}) {
        for (int i = 0; i < 399; ++i) expected.push_back(prefix + std::to_string(i));
    }
    EXPECT_EQ(sent, expected);
    EXPECT_EQ(queue.waiting(), 0u);
    EXPECT_EQ(held.threads.size(), 1u);
    EXPECT_FALSE(held.threads.contains(std::this_thread::get_id()));
}

}  // namespace
}  // namespace duvo::test
