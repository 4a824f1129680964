/*
 * Measures how a viewed window's pictures arrive and appear, and reports it live and as a JSON
 * summary. `frame()` records decoded pictures and `presented()` those put on screen; both time
 * them from the meter's creation and sort them into one-second slots counted from the first
 * decoded frame. For the fixture window, `frame()` also reads a barcode and counters out of the
 * pixels to get the latency. `lock_` guards the recorded figures, and the pixel reading and
 * percentile work stay outside it.
 */
#include "App/Viewer/FrameMeter.h"

#include "DuvoKit/Core/Percentile.h"
#include "DuvoKit/SelfCheck/LatencyBarcode.h"
#include "DuvoKit/SelfCheck/ScreenMetrics.h"
#include "DuvoPlatform/SelfCheck/FixtureProbe.h"
#include "DuvoPlatform/Support/MonotonicClock.h"
#include "DuvoPlatform/Video/FrameSink.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cmath>

namespace duvo {

namespace {

// Wall time rather than monotonic time, because `measure()` adds the clock offset to it to get the
// host's time.
double wallSeconds() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// An empty list gives −1 for both percentiles, with a count of 0 beside them.
nlohmann::json percentiles(const std::vector<double>& values) {
    return {{"p50", Percentile::of(values, 0.5).value_or(-1)},
            {"p95", Percentile::of(values, 0.95).value_or(-1)},
            {"count", values.size()}};
}

}  // namespace

// A missing clock box or time source gets a default, so the other methods use them without testing
// for null. The bundle check reads `window_` because the parameter has been moved from by then.
FrameMeter::FrameMeter(WindowInfo window, std::shared_ptr<ClockBox> clock, FrameLog log, std::function<double()> now,
                       std::function<double()> wallNow)
    : window_(std::move(window)), clock_(clock ? std::move(clock) : std::make_shared<ClockBox>()), log_(std::move(log)),
      now_(now ? std::move(now) : std::function<double()>(monotonicSeconds)),
      wallNow_(wallNow ? std::move(wallNow) : std::function<double()>(wallSeconds)),
      isFixture_(window_.bundleID == fixtureBundleID), started_(now_()) {}

// Cuts back to the newest `kept` entries only once `trimAt` is reached, so the costly move to the
// front happens now and then, not on every frame.
void FrameMeter::trim(std::vector<double>& list) {
    if (list.size() >= trimAt) list.erase(list.begin(), list.end() - std::ptrdiff_t(kept));
}

// Latency in milliseconds, or nothing while the clock offset is unknown or no barcode can be read.
std::optional<double> FrameMeter::measure(const YuvFrame& picture, double scale) {
    auto offset = clock_->read().offset();
    if (!offset) return std::nullopt;
    // Rows lie a stride apart, which may exceed the width: with a stride of 64, the pixel at x 3,
    // y 2 is byte 131.
    auto luma = [&](int x, int y) { return double(picture.planes[0][std::size_t(y) * picture.strides[0] + x]); };
    // The barcode sits at the picture's own bottom: after a resize that is not the height
    // the window opened with.
    auto drawn = LatencyBarcode::read(0, picture.height / scale, scale, picture.width, picture.height, luma);
    if (!drawn) return std::nullopt;
    // Seconds to milliseconds: an offset of 0.25 s at wall time 100 s gives 100250.
    double hostNow = (*offset + wallNow_()) * 1000;
    if (log_) {
        auto sharpness = ScreenMetrics::sharpness(scale, picture.width, picture.height, luma);
        log_(*drawn, hostNow, sharpness.value_or(-1));
    }
    return LatencyBarcode::latency(*drawn, hostNow);
}

void FrameMeter::frame(const YuvFrame& picture) {
    double t = now_() - started_;
    std::optional<double> latency;
    std::optional<FixtureFrame> counters;
    if (isFixture_ && !picture.isEmpty()) {
        // Pixels per point, taken from the first picture against the window's size at opening,
        // as the sink does: later pictures have their window's new size.
        if (!scale_) scale_ = FrameSink::scaleFor(picture.width, window_.width);
        const double scale = *scale_;
        latency = measure(picture, scale);
        if (scale > 0) {
            if (auto words = FixtureProbe::counters(picture, picture.height / scale)) {
                counters = FixtureFrame{{words->pointer, words->keys, words->scroll}, now_(), latency};
            }
        }
    }

    std::lock_guard guard(lock_);
    if (!firstFrame_) firstFrame_ = t;
    frames_ += 1;
    frameTimes_.push_back(t);
    trim(frameTimes_);
    // Slots count from the first frame: with it at 2.5 s, a frame at 4.7 s falls in slot 2. The
    // clamp matters because `t` is taken before the lock, and a negative value must not be
    // converted to an unsigned index.
    auto second = std::size_t(std::max(0.0, std::floor(t - *firstFrame_)));
    // Growing fills skipped slots with zeros, so a second without frames still shows up as one.
    if (perSecond_.size() <= second) perSecond_.resize(second + 1);
    perSecond_[second][0] += 1;
    if (latency) {
        latencies_.emplace_back(t, *latency);
        if (latencies_.size() >= trimAt) latencies_.erase(latencies_.begin(), latencies_.end() - std::ptrdiff_t(kept));
        // Kept apart from `latencies_`, whose oldest entries are trimmed away, so a long session
        // can still report its first two seconds.
        if (t < *firstFrame_ + 2) earlyLatencies_.push_back(*latency);
    }
    // A picture without readable counters leaves the last ones that were read in place.
    if (counters) latestCounters_ = counters;
}

void FrameMeter::presented() {
    double t = now_() - started_;
    std::lock_guard guard(lock_);
    presentedCount_ += 1;
    presentedTimes_.push_back(t);
    trim(presentedTimes_);
    // A presentation before the first decoded frame still counts in the total, but has no slot to
    // go in.
    if (!firstFrame_ || t < *firstFrame_) return;
    auto second = std::size_t(std::floor(t - *firstFrame_));
    if (perSecond_.size() <= second) perSecond_.resize(second + 1);
    perSecond_[second][1] += 1;
}

void FrameMeter::shown(const std::array<std::uint32_t, 3>& words) {
    FixtureFrame read{words, now_(), std::nullopt};
    std::lock_guard guard(lock_);
    latestShown_ = read;
}

FrameMeter::Rates FrameMeter::recentFramesPerSecond() const {
    double t = now_() - started_;
    std::lock_guard guard(lock_);
    Rates rates;
    // Walks back from the newest entry and stops at the first one a second old or more, so the
    // cost follows the recent rate and not the list's length.
    for (auto it = frameTimes_.rbegin(); it != frameTimes_.rend() && *it > t - 1; ++it) rates.decoded += 1;
    for (auto it = presentedTimes_.rbegin(); it != presentedTimes_.rend() && *it > t - 1; ++it) rates.presented += 1;
    return rates;
}

std::optional<FrameMeter::Latency> FrameMeter::recentLatency() const {
    double t = now_() - started_;
    std::vector<double> recent;
    {
        std::lock_guard guard(lock_);
        for (auto it = latencies_.rbegin(); it != latencies_.rend() && it->first > t - 1; ++it) recent.push_back(it->second);
    }
    if (recent.empty()) return std::nullopt;
    // Both percentiles can be dereferenced because the empty list was turned away above.
    return Latency{*Percentile::of(recent, 0.5), *Percentile::of(recent, 0.95)};
}

std::optional<FrameMeter::FixtureFrame> FrameMeter::latestCounters() const {
    std::lock_guard guard(lock_);
    return latestCounters_;
}

std::optional<FrameMeter::FixtureFrame> FrameMeter::latestShown() const {
    std::lock_guard guard(lock_);
    return latestShown_;
}

std::string FrameMeter::summary(const Uuid& session, const MediaStatistics& statistics, const FrameSink* sink) const {
    double first = 0;
    double last = 0;
    std::int64_t frames = 0;
    std::int64_t presentedFrames = 0;
    std::vector<std::array<int, 2>> perSecond;
    std::vector<double> early;
    std::vector<double> late;
    {
        // Copies what is needed and lets go, so building the JSON doesn't hold up incoming frames.
        std::lock_guard guard(lock_);
        first = firstFrame_.value_or(0);
        last = frameTimes_.empty() ? 0 : frameTimes_.back();
        frames = frames_;
        presentedFrames = presentedCount_;
        perSecond = perSecond_;
        early = earlyLatencies_;
        for (const auto& [time, milliseconds] : latencies_) {
            // Drawn from the trimmed list, so in a long session this covers the newest latencies
            // and not the whole time since the second mark.
            if (time >= first + 2) late.push_back(milliseconds);
        }
    }
    double span = last - first;
    auto wholeSeconds = std::size_t(std::max(0.0, std::floor(span)));
    // Reports whole seconds only: first frame at 0.5 s and last at 3.2 s span 2.7 s, so two pairs
    // remain and the partial third is dropped. The next resize pads with zeros when there are
    // fewer slots than seconds.
    perSecond.resize(std::min(perSecond.size(), wholeSeconds));
    perSecond.resize(wholeSeconds, {0, 0});
    nlohmann::json pairs = nlohmann::json::array();
    for (const auto& [decoded, shown] : perSecond) pairs.push_back({decoded, shown});

    auto clock = clock_->read();
    // The frame rate counts the intervals between frames: 61 frames over 2 s make 30. Most figures
    // that are not known are written as −1, so the keys are the same in every summary.
    nlohmann::json summary = {
        {"presentedFrames", presentedFrames},
        {"framesPerSecondDecodedShown", pairs},
        {"replacedInMailbox", sink ? sink->replaced() : -1},
        {"conversionFailures", sink ? sink->failed() : -1},
        {"session", session.text()},
        {"app", window_.bundleID},
        {"frames", frames},
        {"framesPerSecond", span > 0 ? double(frames - 1) / span : 0.0},
        {"firstFrameAfter", first},
        {"codec", statistics.codec.value_or("")},
        {"decoder", statistics.implementation.value_or("")},
        {"width", statistics.width.value_or(0)},
        {"height", statistics.height.value_or(0)},
        {"jitterBuffer", statistics.jitterBuffer.value_or(-1)},
        {"clockOffset", clock.offset() ? *clock.offset() * 1000 : 0.0},
        {"clockRoundTrip", clock.roundTrip() ? *clock.roundTrip() * 1000 : -1000.0},
        {"decodeTime", statistics.decodeTime.value_or(-1)},
        {"processingDelay", statistics.processingDelay.value_or(-1)},
        {"latencyFirst2s", percentiles(early)},
        {"latencyAfter", percentiles(late)},
    };
    // Invalid bytes are replaced instead of throwing; should the dump fail all the same, the
    // caller gets an empty string.
    try {
        // Text from the host (the bundle identifier) may hold bytes that are not UTF-8.
        return summary.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    } catch (const nlohmann::json::exception&) {
        return {};
    }
}

}  // namespace duvo
