/*
 * Keeps the clock and state of one opening or closing flight. Times in a run count from `started`,
 * which `begin()` resets and `frame()` pushes forward when the surface is slow to come. `frame()`
 * does nothing until `begin()` was called; then it takes the state under `lock`, leaves the lock
 * to run callbacks and `draw`, and takes it again for the figures. An opening waits for
 * `firstFrame()` before it can hand over, while a closing ends by time alone.
 */
#include "App/Viewer/Flight/DuvoportRun.h"

#include <algorithm>
#include <cstdio>

namespace duvo {

DuvoportRun::DuvoportRun(DuvoportMode mode, QSizeF size, QSizeF viewport, QPointF source, Latest latest,
                         QImage picture, Now now)
    : mode(mode),
      plan(size.width(), size.height(), tile),
      size(size),
      viewport(viewport),
      source(source),
      stored(std::move(picture)),
      latest_(std::move(latest)),
      now_(std::move(now)) {
    started = now_();
}

void DuvoportRun::begin() {
    std::lock_guard guard(lock);
    if (isBegun) return;
    isBegun = true;
    const double now = now_();
    // The clamp makes an early picture count from the start: built at 10.0 s, picture at 10.3,
    // begun at 10.5 gives 0.3 − 0.5, so 0.
    if (frameAt) frameAt = std::max(*frameAt - (now - started), 0.0);
    started = now;
    lastDraw.reset();
    lastPresented.reset();
}

bool DuvoportRun::stalled(double after) const {
    std::lock_guard guard(lock);
    const double now = now_();
    if (frameAt && plan.openDone(*frameAt) + 0.5 < now - started) return true;
    if (lastDraw) return after < now - *lastDraw;
    // With `after` at 1, a run that has drawn nothing counts as stalled after 1.3 s.
    return after + 0.3 < now - started;
}

void DuvoportRun::firstFrame() {
    std::lock_guard guard(lock);
    if (frameAt) return;
    const double now = now_();
    frameRealAt = now;
    frameAt = now - started;
}

void DuvoportRun::frame(const std::function<bool()>& acquire, const std::function<void(const DuvoportDraw&)>& draw) {
    {
        std::lock_guard guard(lock);
        if (!isBegun) return;
    }
    const double t0 = now_();
    const bool drawable = acquire ? acquire() : true;
    const double t1 = now_();
    if (t1 - t0 > 0.05) {
        {
            std::lock_guard guard(lock);
            // Moving the start hides the wait from the run time: a 0.2 s wait leaves the flight
            // where it was before `acquire`.
            started += t1 - t0;
        }
        char text[96];
        std::snprintf(text, sizeof text, "duvoport: the window server held frames %.0f ms (paused)", (t1 - t0) * 1000);
        if (log) log(text);
    }
    if (!drawable) return;

    DuvoportDraw next;
    next.mode = mode;
    bool handOver = false;
    std::function<void()> call;
    {
        std::unique_lock guard(lock);
        // Checked after `acquire`, since the run may have been stopped during the wait.
        if (isStopped || ended) return;
        const double e = t1 - started;
        lastDraw = t1;
        if (mode == DuvoportMode::closing) {
            if (plan.closeDone() <= e) {
                ended = true;
                call = onEnd;
            }
        } else if (!frameAt) {
            if (e > 10) {
                ended = true;
                call = onAbort;
            }
        } else {
            if (stored.isNull() && latest_) {
                // Converting the picture is no work for under the lock.
                guard.unlock();
                QImage picture = latest_();
                guard.lock();
                // Tested again because the lock was released meanwhile; a null picture is simply
                // asked for again next frame.
                if (stored.isNull()) stored = std::move(picture);
            }
            if (plan.openDone(*frameAt) <= e && !handingOver) {
                // Set once, so the hand-over is announced a single time while later frames go on
                // drawing.
                handingOver = true;
                if (frameRealAt) stats.frameToLive = now_() - *frameRealAt + 0.1;
                handOver = true;
            }
        }
        if (!call) {
            next.t = e;
            next.target = target;
            next.frameAt = frameAt;
            next.picture = stored;
        }
    }
    // Called without the lock, which is not recursive: a callback asking for `finalStats()` would
    // otherwise deadlock.
    if (call) {
        call();
        return;
    }
    if (handOver && onHandOver) onHandOver();
    if (draw) draw(next);
    const double t2 = now_();
    std::lock_guard guard(lock);
    stats.frames += 1;
    if ((t2 - t1) * 1000 > stats.cpuMax) {
        stats.cpuMax = (t2 - t1) * 1000;
        stats.cpuMaxAt = next.t;
    }
}

void DuvoportRun::presented(double presented) {
    if (!(presented > 0)) return;
    std::lock_guard guard(lock);
    // Before the flight begins the panel shows nothing: a late frame then is no dropped one.
    if (isBegun && lastPresented && presented - *lastPresented > 1.5 * refresh) {
        // At 60 Hz the limit is 25 ms; a longer gap counts as one drop, however many refreshes it
        // spans.
        stats.dropped += 1;
        stats.drops.push_back(presented - started);
    }
    lastPresented = presented;
}

void DuvoportRun::gpuTime(double ms) {
    std::lock_guard guard(lock);
    gpu = std::max(gpu, ms);
}

DuvoportStats DuvoportRun::finalStats() const {
    std::lock_guard guard(lock);
    DuvoportStats figures = stats;
    figures.seconds = now_() - started;
    figures.gpuMax = gpu;
    return figures;
}

}  // namespace duvo
