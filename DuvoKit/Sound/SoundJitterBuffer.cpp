#include "DuvoKit/Sound/SoundJitterBuffer.h"

#include <algorithm>
#include <cmath>

namespace duvo {

namespace {

constexpr double rate = SoundPacket::sampleRate;
// A dry stream goes back to waiting once more than this many frames in a row (20 ms) were made
// without data.
constexpr std::int64_t dryFrames = 960;
// The fade-in after every start and every gap: 96 frames, 2 ms.
constexpr float fadeStep = 1.0f / 96;
constexpr float decay = 0.97f;

double heldQuantile(double quantile) {
    if (!(quantile >= 0)) return 0;
    return std::min(quantile, 1.0);
}

}  // namespace

SoundJitterBuffer::SoundJitterBuffer(double quantile, double minimum)
    : target_(minimum), quantile_(heldQuantile(quantile)), minimum_(minimum) {}

void SoundJitterBuffer::setQuantile(double quantile) { quantile_ = heldQuantile(quantile); }

void SoundJitterBuffer::dryReset() {
    // The stream may go on where it stopped, so what was learned of it stays: the transits, the
    // target and the newest frame.
    packets_.clear();
    position_.reset();
    firstArrival_.reset();
}

void SoundJitterBuffer::restart() {
    // Nothing measured against the old frame numbering is kept: the packets that come next come
    // from a sender that started counting again. The learned target stays.
    dryReset();
    newest_ = 0;
    transits_.clear();
}

void SoundJitterBuffer::push(SoundPacket packet, double time) {
    const std::uint64_t count = packet.frameCount();
    // Every frame accepted here must be one that `frame()` can find again, and every index one
    // that the playback position can hold.
    if (count == 0 || count > SoundPacket::maximumFrames || packet.frame > frameLimit - count) return;
    const std::uint64_t end = packet.frame + count;
    const bool stale = newest_ > restartFrames && end < newest_ - restartFrames;
    const bool freshStart = !position_ && packets_.empty() && packet.frame < freshStartFrames && end <= newest_;
    if (!stale && !freshStart) {
        dropStale();
        accept(std::move(packet), time);
        return;
    }
    holdStale(std::move(packet), time);
    if (!freshStart && stale_.size() < restartRun) return;
    restart();
    auto run = std::move(stale_);
    stale_.clear();
    for (auto& pending : run) accept(std::move(pending.packet), pending.time);
}

void SoundJitterBuffer::holdStale(SoundPacket packet, double time) {
    auto transit = [](const Pending& pending) { return pending.time - static_cast<double>(pending.packet.frame) / rate; };
    Pending pending{std::move(packet), time};
    if (!stale_.empty() && std::abs(transit(pending) - transit(stale_.front())) > maximumTarget) dropStale();
    // A copy of a packet already held is no more evidence of a new stream than the first one.
    auto same = std::find_if(stale_.begin(), stale_.end(),
                             [&pending](const Pending& held) { return held.packet.frame == pending.packet.frame; });
    if (same != stale_.end()) {
        *same = std::move(pending);
    } else {
        stale_.push_back(std::move(pending));
    }
}

void SoundJitterBuffer::dropStale() {
    // The run did not turn into a stream: its packets were stragglers of the old one. Their
    // transits are not learned, since a copy arriving seconds late says nothing of the network's
    // spread and would hold the target at its maximum.
    stats_.late += static_cast<std::int64_t>(stale_.size());
    stale_.clear();
}

bool SoundJitterBuffer::fits(const SoundPacket& packet) const {
    if (packets_.size() >= maximumPackets && !packets_.contains(packet.frame)) return false;
    // While waiting there is no position to measure from yet; the count alone bounds it.
    const auto end = static_cast<double>(packet.frame + packet.frameCount());
    return !position_ || end <= *position_ + maximumAhead * rate;
}

void SoundJitterBuffer::accept(SoundPacket packet, double time) {
    const std::uint64_t count = packet.frameCount();
    const std::uint64_t end = packet.frame + count;

    transits_.emplace_back(time, time - static_cast<double>(packet.frame) / rate);
    std::erase_if(transits_, [time](const auto& entry) { return time - entry.first > window; });
    while (transits_.size() > maximumTransits) transits_.pop_front();

    double lowest = transits_.front().second;
    for (const auto& entry : transits_) lowest = std::min(lowest, entry.second);
    scratch_.clear();
    for (const auto& entry : transits_) scratch_.push_back(entry.second - lowest);
    const std::size_t n = scratch_.size();
    const std::size_t k = std::min(n - 1, static_cast<std::size_t>(std::floor(quantile_ * static_cast<double>(n - 1))));
    std::nth_element(scratch_.begin(), scratch_.begin() + static_cast<std::ptrdiff_t>(k), scratch_.end());
    const double q = scratch_[k];

    const double desired = std::min(std::max(minimum_, q + margin), maximumTarget);
    const double elapsed = lastTargetTime_ ? time - *lastTargetTime_ : 0;
    lastTargetTime_ = time;
    // Rise at once, fall slowly: one late packet is likely to be followed by more.
    target_ = target_ <= desired ? desired : std::max(desired, target_ - fall * elapsed);

    if (position_ && *position_ >= static_cast<double>(end)) {
        ++stats_.late;
        return;
    }
    if (!fits(packet)) {
        ++stats_.refused;
        return;
    }
    packets_[packet.frame] = Stored{std::move(packet.samples), count};
    newest_ = std::max(newest_, end);
    if (!firstArrival_) firstArrival_ = Arrival{packet.frame, time};
}

double SoundJitterBuffer::depth() const {
    if (position_ && *position_ < static_cast<double>(newest_)) return (static_cast<double>(newest_) - *position_) / rate;
    return 0;
}

double SoundJitterBuffer::nextRate(std::size_t frames) {
    const double n = static_cast<double>(frames);
    const double alpha = std::min(n / 24'000, 1.0);
    const double d = depth();
    smoothDepth_ = (1 - alpha) * smoothDepth_.value_or(d) + alpha * d;
    const double e = *smoothDepth_ - target_;

    // Within the band the rate is left alone. 10 ms suits a deep buffer, but beside a 15 ms
    // target it would let the depth settle 10 ms short, below one arriving packet and one
    // output cycle, where every pull runs dry; so the band is at most a fifth of the target.
    const double band = std::min(0.01, target_ / 5);
    double wanted = 1;
    if (e > 0.05) {
        wanted = 1 + std::min(e - band, 0.015);
    } else if (e > band) {
        wanted = 1 + std::min(e - band, 0.005);
    } else if (e < -band) {
        wanted = 1 + std::max(e + band, -0.005);
    }
    // At most 0.001 per 10 ms of output, so the pitch never jumps audibly.
    const double step = n * 0.001 / 480;
    speed_ += std::clamp(wanted - speed_, -step, step);
    return speed_;
}

const std::int16_t* SoundJitterBuffer::frame(std::uint64_t index) const {
    // Packets may start at any frame and overlap; the latest start that holds the frame wins.
    // No accepted packet is longer than 960 frames, which bounds the walk back.
    auto it = packets_.upper_bound(index);
    while (it != packets_.begin()) {
        --it;
        const std::uint64_t offset = index - it->first;
        if (offset >= SoundPacket::maximumFrames) break;
        if (offset < it->second.count) return it->second.samples.data() + 2 * offset;
    }
    return nullptr;
}

std::optional<std::pair<float, float>> SoundJitterBuffer::interpolated(double position) const {
    const double whole = std::floor(position);
    const auto i = static_cast<std::uint64_t>(whole);
    const auto f = static_cast<float>(position - whole);
    const std::int16_t* y1 = frame(i);
    if (f == 0) {
        if (y1) return std::pair<float, float>{y1[0], y1[1]};
    } else if (y1 && i >= 1) {
        const std::int16_t* y0 = frame(i - 1);
        const std::int16_t* y2 = frame(i + 1);
        const std::int16_t* y3 = frame(i + 2);
        if (y0 && y2 && y3) {
            auto catmullRom = [f](float a, float b, float c, float d) {
                return b + f * (0.5f * (c - a) + f * ((a - 2.5f * b + 2 * c - 0.5f * d) + f * (1.5f * (b - c) + 0.5f * (d - a))));
            };
            return std::pair<float, float>{catmullRom(y0[0], y1[0], y2[0], y3[0]), catmullRom(y0[1], y1[1], y2[1], y3[1])};
        }
    }
    // At the edges of the data the frame is played as it is.
    if (y1) return std::pair<float, float>{y1[0], y1[1]};
    return std::nullopt;
}

std::vector<std::int16_t> SoundJitterBuffer::pull(std::size_t frames, double time) {
    std::vector<std::int16_t> output(2 * frames);
    pull(output, time);
    return output;
}

void SoundJitterBuffer::pull(std::span<std::int16_t> output, double time) {
    std::fill(output.begin(), output.end(), 0);
    const std::size_t frames = output.size() / 2;

    if (!position_) {
        if (!firstArrival_ || time - firstArrival_->time < target_) return;
        const auto targetFrames = static_cast<std::uint64_t>(std::floor(std::max(target_, 0.0) * rate));
        const std::uint64_t behindNewest = newest_ > targetFrames ? newest_ - targetFrames : 0;
        position_ = static_cast<double>(std::max(behindNewest, firstArrival_->frame));
        level_ = 0;
        concealing_ = 0;
    }

    // The rate was set at the end of the previous pull, from the depth that pull left behind.
    const double speed = speed_;
    if (smoothDepth_ && *smoothDepth_ - target_ > catchUp) {
        // Jump to where the target stays buffered after this pull, and fade in there as after a
        // gap.
        const double to = static_cast<double>(newest_) - std::floor(target_ * rate) - static_cast<double>(frames);
        if (to > *position_) {
            stats_.skipped += static_cast<std::int64_t>(to - *position_);
            position_ = to;
            smoothDepth_ = target_;
            level_ = 0;
        }
    }
    if (speed > 1) ++stats_.faster;
    if (speed < 1) ++stats_.slower;

    auto toSample = [](float value) { return static_cast<std::int16_t>(std::clamp(value, -32768.0f, 32767.0f)); };
    for (std::size_t i = 0; i < frames; ++i) {
        std::pair<float, float> out;
        if (auto value = interpolated(*position_)) {
            level_ = std::min(level_ + fadeStep, 1.0f);
            out = {value->first * level_, value->second * level_};
            concealing_ = 0;
            *position_ += speed;
        } else {
            // Hold the last output and let it die away rather than cut to silence.
            ++stats_.missing;
            ++concealing_;
            out = {last_.first * decay, last_.second * decay};
            level_ = 0;
            // A gap inside the data is a packet lost or overtaken: play on past it. With no
            // data ahead, the place is kept: the packet that is due comes late rather than not
            // at all, and the delay grows by just as much as it was late.
            if (*position_ < static_cast<double>(newest_)) *position_ += speed;
        }
        output[2 * i] = toSample(out.first);
        output[2 * i + 1] = toSample(out.second);
        last_ = out;
    }

    if (concealing_ > dryFrames) {
        dryReset();
        return;
    }
    // Two frames behind the position stay for the interpolation.
    const auto keepFrom = static_cast<std::uint64_t>(std::floor(std::max(*position_ - 2, 0.0)));
    for (auto it = packets_.begin(); it != packets_.end() && it->first < keepFrom;) {
        it = it->first + it->second.count <= keepFrom ? packets_.erase(it) : std::next(it);
    }
    // What stays buffered once a pull has been played is what a late packet has to arrive
    // within, so that is the depth the rate holds near the target. Measured before the pull,
    // a 15 ms target was one 5 ms pull short, and a packet a few milliseconds later than usual
    // ran the output dry.
    nextRate(frames);
}

std::vector<double> SoundJitterBuffer::sortedSpread() const {
    std::vector<double> spread;
    if (transits_.empty()) return spread;
    double lowest = transits_.front().second;
    for (const auto& entry : transits_) lowest = std::min(lowest, entry.second);
    for (const auto& entry : transits_) spread.push_back(entry.second - lowest);
    std::sort(spread.begin(), spread.end());
    return spread;
}

SoundJitterBuffer::Spread SoundJitterBuffer::spread() const {
    const auto r = sortedSpread();
    if (r.empty()) return {};
    auto at = [&r](double q) {
        return r[std::min(r.size() - 1, static_cast<std::size_t>(std::floor(q * static_cast<double>(r.size() - 1))))];
    };
    return {at(0.5), at(0.99), r.back()};
}

}  // namespace duvo
