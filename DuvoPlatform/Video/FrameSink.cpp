/*
 * Hands decoded frames from the submitting thread to the layer that a view draws, skipping those
 * that arrive faster than they can be shown. submit puts the frame in a single slot and posts a
 * drain to the frames queue unless one is already waiting there. drain takes the frame, checks it,
 * lets the main thread adopt a changed size, then publishes the picture under lock_ and runs the
 * callbacks with the lock released. The view reads the result through layer and reports back
 * through presented, which feeds onPresented on the same queue.
 */
#include "DuvoPlatform/Video/FrameSink.h"

#include "DuvoPlatform/Support/SerialQueue.h"
#include "DuvoPlatform/Support/HandOff.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>

#include <cmath>

namespace duvo {

namespace {

// Larger than any texture a viewer can draw; a frame beyond it is a broken frame.
constexpr int largestSide = 16'384;

// A row must be at least as long as its plane is wide, or reading it would run past its end: a
// luma stride of 1900 fails for a width of 1920.
bool drawable(const YuvFrame& frame) {
    if (frame.isEmpty() || frame.width > largestSide || frame.height > largestSide) return false;
    for (int plane = 0; plane < 3; ++plane) {
        if (!frame.planes[plane]) return false;
        int width = plane == 0 ? frame.width : frame.chromaWidth();
        if (frame.strides[plane] < width) return false;
    }
    return true;
}

}  // namespace

std::shared_ptr<FrameSink> FrameSink::make(double pointWidth) {
    return std::shared_ptr<FrameSink>(new FrameSink(pointWidth));
}

FrameSink::FrameSink(double pointWidth)
    : pointWidth_(pointWidth), queue_(std::make_unique<SerialQueue>("com.fenwarik.duvo.frames")) {}

FrameSink::~FrameSink() {
    // A drain waiting for the main thread lets go, so the queue can end while its owner goes.
    {
        std::lock_guard guard(lock_);
        closing_ = true;
    }
    mainDone_.notify_all();
    queue_.reset();
}

// Rounding absorbs small differences between the two widths: 2560 pixels over 1280 points give 2,
// and 2600 give 2.03 and so 2 as well. 500 pixels over 1280 points round to 0, which the lower
// bound lifts to 1, so callers can divide by the result.
double FrameSink::scaleFor(int pixelWidth, double pointWidth) {
    if (!std::isfinite(pointWidth) || pointWidth <= 0) return 1;
    return std::max(1.0, std::round(double(pixelWidth) / pointWidth));
}

void FrameSink::submit(const YuvFrame& frame) {
    bool wasScheduled = false;
    {
        std::lock_guard guard(lock_);
        // Three submits before the queue gets to run leave one drain, the third frame in the slot
        // and this count raised by two.
        if (pending_) replacedCount_ += 1;
        pending_ = frame;
        wasScheduled = scheduled_;
        scheduled_ = true;
    }
    if (wasScheduled) return;
    std::weak_ptr<FrameSink> weak = weak_from_this();
    queue_->async([weak] {
        if (auto sink = weak.lock()) sink->drain();
    });
}

void FrameSink::drain() {
    std::optional<YuvFrame> taken;
    {
        std::lock_guard guard(lock_);
        // Taking the frame and clearing scheduled_ belong under one lock. Were the flag cleared
        // later, a frame submitted in between would find it still set, post no drain and sit in
        // the slot until another submit.
        taken.swap(pending_);
        scheduled_ = false;
    }
    if (!taken) return;
    YuvFrame frame = std::move(*taken);
    if (!drawable(frame)) {
        countFailure();
        return;
    }

    // Both sizes start at 0, so the first drawable frame also comes through here and gets its
    // scale and bounds. Only drain touches them, on the queue, so they need no lock.
    if (frame.width != width_ || frame.height != height_) {
        width_ = frame.width;
        height_ = frame.height;
        double scale;
        {
            std::lock_guard guard(lock_);
            // Later sizes keep the first scale, so a window that grows gains points, not density:
            // after 2560 pixels at scale 2, a width of 3000 becomes 1500 points.
            if (!scale_) scale_ = scaleFor(frame.width, pointWidth_);
            scale = *scale_;
        }
        Size points{frame.width / scale, frame.height / scale};
        // The window takes its new size before the picture of that size shows.
        runOnMain([&] {
            if (onResize) onResize(points);
            // Taken only after onResize has returned, so that the callback may call scale or
            // layer, which lock the same non-recursive mutex.
            std::lock_guard guard(lock_);
            layer_.bounds = points;
        });
    }

    std::function<void()> changed;
    std::uint64_t number = 0;
    bool presentNow = false;
    {
        std::lock_guard guard(lock_);
        layer_.picture = frame;
        layer_.number += 1;
        number = layer_.number;
        shown_.push_back(frame);
        if (shown_.size() >= 4) shown_.erase(shown_.begin());
        newest_ = frame;
        // Copied under the lock and called after it, because the view may replace the callback
        // from another thread and may call layer from inside it.
        changed = layerChanged_;
        presentNow = !viewAttached_;
    }
    if (changed) changed();
    if (onShown) onShown(frame);
    if (presentNow) {
        std::lock_guard guard(lock_);
        // Records the number as presented, so a view attached later that reports this same picture
        // does not count it a second time.
        presentedNumber_ = number;
    }
    if (presentNow && onPresented) onPresented();
}

bool FrameSink::runOnMain(const std::function<void()>& work) {
    auto* application = QCoreApplication::instance();
    // On the main thread, posting and then waiting would block the very thread that has to run the
    // work, so it runs in place. It does so too without an application, as there is no event loop
    // to post to.
    if (!application || QThread::currentThread() == application->thread()) {
        work();
        return true;
    }
    auto done = std::make_shared<bool>(false);
    std::weak_ptr<FrameSink> weak = weak_from_this();
    postTo(application, [weak, done, &work] {
        auto sink = weak.lock();
        if (!sink) return;
        {
            std::lock_guard guard(sink->lock_);
            if (sink->closing_ || *done) return;
        }
        work();
        {
            std::lock_guard guard(sink->lock_);
            *done = true;
        }
        sink->mainDone_.notify_all();
    });
    std::unique_lock guard(lock_);
    mainDone_.wait(guard, [&] { return *done || closing_; });
    // Closing: mark the step done so a late run on main finds nothing to do (its `work`
    // refers to this frame, which is gone by then).
    bool ran = *done;
    *done = true;
    return ran;
}

void FrameSink::stop() {
    {
        std::lock_guard guard(lock_);
        // The slot is emptied at once, and a drain already posted finds nothing and returns. The
        // shown pictures are cleared on the queue instead, so that a drain still running adds its
        // picture before the clearing and not after it.
        pending_.reset();
    }
    std::weak_ptr<FrameSink> weak = weak_from_this();
    queue_->async([weak] {
        auto sink = weak.lock();
        if (!sink) return;
        std::lock_guard guard(sink->lock_);
        sink->shown_.clear();
    });
}

int FrameSink::replaced() const {
    std::lock_guard guard(lock_);
    return replacedCount_;
}

int FrameSink::failed() const {
    std::lock_guard guard(lock_);
    return failedCount_;
}

std::optional<YuvFrame> FrameSink::latest() const {
    std::lock_guard guard(lock_);
    return newest_;
}

std::vector<YuvFrame> FrameSink::shown() const {
    std::lock_guard guard(lock_);
    return shown_;
}

VideoFrame FrameSink::bgra(const YuvFrame& picture) { return converter_.bgra(picture); }

std::optional<double> FrameSink::scale() const {
    std::lock_guard guard(lock_);
    return scale_;
}

FrameSink::Layer FrameSink::layer() const {
    std::lock_guard guard(lock_);
    return layer_;
}

void FrameSink::setOnLayerChanged(std::function<void()> changed) {
    std::lock_guard guard(lock_);
    layerChanged_ = std::move(changed);
}

void FrameSink::attachView() {
    std::lock_guard guard(lock_);
    viewAttached_ = true;
}

// Numbers only move forward: after 7, a report of 9 counts once, and a late 8 or a repeated 9 is
// ignored.
void FrameSink::presented(std::uint64_t number) {
    {
        std::lock_guard guard(lock_);
        // One presentation per shown picture: later swaps of the same picture are not new.
        if (number <= presentedNumber_) return;
        presentedNumber_ = number;
    }
    std::weak_ptr<FrameSink> weak = weak_from_this();
    queue_->async([weak] {
        auto sink = weak.lock();
        if (sink && sink->onPresented) sink->onPresented();
    });
}

void FrameSink::countFailure() {
    std::lock_guard guard(lock_);
    failedCount_ += 1;
}

}  // namespace duvo
