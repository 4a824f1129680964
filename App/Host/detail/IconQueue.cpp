#include "App/Host/detail/IconQueue.h"

#include "DuvoPlatform/Support/SerialQueue.h"
#include "DuvoPlatform/Windows/AppIcons.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <algorithm>
#include <atomic>
#include <mutex>

namespace duvo {

struct IconQueue::State {
    mutable std::mutex lock;
    std::size_t waiting = 0;
    std::atomic<bool> abandoned = false;
};

namespace {

// Runs the work on the main thread, unless the process is ending.
template <class Work>
void onMain(Work work) {
    if (auto* application = QCoreApplication::instance()) {
        QMetaObject::invokeMethod(application, std::move(work), Qt::QueuedConnection);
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
            onMain([send, bundleID, png = std::move(*png)]() mutable { send(bundleID, std::move(png)); });
        }
        onMain([done, sent] { done(sent); });
    });
    return true;
}

}  // namespace duvo
