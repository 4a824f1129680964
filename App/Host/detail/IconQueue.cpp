#include "App/Host/detail/IconQueue.h"

#include "DuvoPlatform/Support/HandOff.h"
#include "DuvoPlatform/Support/SerialQueue.h"
#include "DuvoPlatform/Windows/AppIcons.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <deque>
#include <mutex>

namespace duvo {

struct IconQueue::State {
    mutable std::mutex lock;
    std::size_t waiting = 0;
    std::atomic<bool> abandoned = false;
    // What the thread hands back, run on the main thread in order.
    std::deque<std::function<void()>> results;
    bool draining = false;
};

namespace {

constexpr auto drainShare = std::chrono::milliseconds(2);

// Runs what was handed back, a share per turn of the main thread's event loop: a burst of
// requests hands back thousands of results, which at once would hold the loop.
void drain(const std::shared_ptr<IconQueue::State>& state) {
    const auto end = std::chrono::steady_clock::now() + drainShare;
    for (;;) {
        std::function<void()> result;
        {
            std::lock_guard guard(state->lock);
            if (state->results.empty() || state->abandoned) {
                state->results.clear();
                state->draining = false;
                return;
            }
            if (std::chrono::steady_clock::now() >= end) break;
            result = std::move(state->results.front());
            state->results.pop_front();
        }
        result();
    }
    if (auto* application = QCoreApplication::instance()) {
        QTimer::singleShot(0, application, [state] { drain(state); });
    }
}

// Hands the result to the main thread, behind those handed back before it.
void handBack(const std::shared_ptr<IconQueue::State>& state, std::function<void()> result) {
    {
        std::lock_guard guard(state->lock);
        state->results.push_back(std::move(result));
        if (state->draining) return;
        state->draining = true;
    }
    if (auto* application = QCoreApplication::instance()) {
        postTo(application, [state] { drain(state); });
    }
}

}  // namespace

IconQueue::IconQueue(Drawing drawing)
    : drawing_(drawing ? std::move(drawing) : Drawing(AppIcons::png)),
      state_(std::make_shared<State>()), queue_(std::make_unique<SerialQueue>("com.fenwarik.duvo.icons")) {}

IconQueue::~IconQueue() {
    state_->abandoned = true;
    queue_.reset();  // what still waits returns at once
}

std::size_t IconQueue::waiting() const {
    std::lock_guard guard(state_->lock);
    return state_->waiting;
}

bool IconQueue::draw(Asked asked, std::function<void(const std::string&, Bytes)> send, std::function<void(int)> done) {
    const auto drawn = std::size_t(std::count_if(asked.begin(), asked.end(), [](const auto& slot) { return slot.second.has_value(); }));
    {
        std::lock_guard guard(state_->lock);
        if (state_->waiting + drawn > waitingLimit) return false;
        state_->waiting += drawn;
    }
    queue_->async([state = state_, drawing = drawing_, asked = std::move(asked), send = std::move(send), done = std::move(done)] {
        int sent = 0;
        for (const auto& [bundleID, entry] : asked) {
            if (!entry) continue;
            if (state->abandoned) return;
            auto png = drawing(*entry);
            {
                std::lock_guard guard(state->lock);
                --state->waiting;
            }
            if (!png) continue;
            ++sent;
            handBack(state, [send, bundleID = bundleID, png = std::move(*png)]() mutable { send(bundleID, std::move(png)); });
        }
        handBack(state, [done, sent] { done(sent); });
    });
    return true;
}

}  // namespace duvo
