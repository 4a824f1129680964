#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace duvo {

// Work items run one after another, in the order they were submitted, on one thread of the
// queue's own. Labels read "com.fenwarik.duvo.…" so a thread list names what each one does.
class SerialQueue {
public:
    explicit SerialQueue(std::string label);
    // Runs every item already submitted, then ends the thread.
    ~SerialQueue();

    SerialQueue(const SerialQueue&) = delete;
    SerialQueue& operator=(const SerialQueue&) = delete;

    const std::string& label() const { return label_; }

    // Queues the work and returns at once.
    void async(std::function<void()> work);

    // Queues the work and waits until it has run, so everything submitted before it has run
    // too. Called from the queue's own thread it runs the work in place instead of waiting
    // for itself.
    void sync(const std::function<void()>& work);

    bool isCurrent() const { return std::this_thread::get_id() == worker_.get_id(); }

private:
    // Shared with the thread, so a queue dropped from inside its own item stays sound until
    // that item returns.
    struct State {
        std::mutex lock;
        std::condition_variable wake;
        std::deque<std::function<void()>> pending;
        bool stopping = false;
    };
    static void run(const std::shared_ptr<State>& state, const std::string& label);

    const std::string label_;
    std::shared_ptr<State> state_;
    std::thread worker_;
};

}  // namespace duvo
