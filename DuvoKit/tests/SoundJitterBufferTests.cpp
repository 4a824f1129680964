#include "DuvoKit/Sound/SoundJitterBuffer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <deque>
#include <fstream>
#include <numbers>
#include <optional>
#include <random>
#include <sstream>

namespace duvo {
namespace {

constexpr double rate = 48'000;

// A packet of `count` frames from `frame`, each frame's value given by `value(frame)` on the
// left and its negation on the right.
template <class Value>
SoundPacket packetOf(std::uint64_t frame, std::size_t count, Value value) {
    SoundPacket packet;
    packet.frame = frame;
    for (std::size_t i = 0; i < count; ++i) {
        const auto v = static_cast<std::int16_t>(value(frame + i));
        packet.samples.push_back(v);
        packet.samples.push_back(static_cast<std::int16_t>(-v));
    }
    return packet;
}

SoundPacket dc(std::uint64_t frame, std::int16_t value = 10'000, std::size_t count = 240) {
    return packetOf(frame, count, [value](std::uint64_t) { return value; });
}

// Pushes frames [from, to) in packets of at most 240 frames, all at `time`.
void pushRange(SoundJitterBuffer& buffer, std::uint64_t from, std::uint64_t to, double time) {
    for (std::uint64_t frame = from; frame < to; frame += 240) {
        buffer.push(dc(frame, 10'000, static_cast<std::size_t>(std::min<std::uint64_t>(240, to - frame))), time);
    }
}

std::vector<int> left(const std::vector<std::int16_t>& output) {
    std::vector<int> values;
    for (std::size_t i = 0; i < output.size(); i += 2) values.push_back(output[i]);
    return values;
}

TEST(SoundJitterBuffer, StartsOnceTheTargetHasPassed) {
    SoundJitterBuffer buffer(0.95, SoundJitterBuffer::minimumTarget);
    for (int k = 0; k < 10; ++k) buffer.push(dc(240 * k), 10.0 + 0.005 * k);  // constant transit
    EXPECT_DOUBLE_EQ(buffer.target(), 0.015);

    EXPECT_EQ(left(buffer.pull(240, 10.0149)), std::vector<int>(240, 0));
    EXPECT_FALSE(buffer.position());
    EXPECT_EQ(buffer.stats(), SoundJitterBuffer::Stats{});

    buffer.pull(240, 10.015);
    ASSERT_TRUE(buffer.position());
    // Started 15 ms behind the newest frame (2400 − 720), then played 240 frames at rate 1.
    EXPECT_DOUBLE_EQ(*buffer.position(), 1680 + 240);
}

TEST(SoundJitterBuffer, OneLatePacketRaisesTheTargetWhichLaterFallsSlowly) {
    SoundJitterBuffer buffer(1.0, SoundJitterBuffer::minimumTarget);
    std::vector<std::pair<double, int>> arrivals;
    for (int k = 0; k < 2400; ++k) arrivals.emplace_back(0.005 * k + 0.02 + (k == 100 ? 0.1 : 0), k);
    std::sort(arrivals.begin(), arrivals.end());
    const double lateArrival = 0.005 * 100 + 0.02 + 0.1;

    std::vector<std::pair<double, double>> targets;  // (time, target) after each push
    for (const auto& [arrival, k] : arrivals) {
        buffer.push(dc(240 * static_cast<std::uint64_t>(k)), arrival);
        targets.emplace_back(arrival, buffer.target());
    }
    auto targetAt = [&](double time) {
        double value = 0;
        for (const auto& [t, target] : targets) {
            if (t <= time + 1e-9) value = target;
        }
        return value;
    };
    EXPECT_DOUBLE_EQ(targetAt(lateArrival - 0.001), 0.015);
    EXPECT_NEAR(targetAt(lateArrival), 0.105, 1e-9);
    EXPECT_NEAR(targetAt(lateArrival + 1.99), 0.105, 1e-9);  // the late transit is still in the window
    EXPECT_NEAR(targetAt(lateArrival + 3.0), 0.095, 1e-4);   // then 10 ms per second
    EXPECT_NEAR(targetAt(lateArrival + 5.0), 0.075, 1e-4);
    EXPECT_DOUBLE_EQ(buffer.target(), 0.015);  // down to the new desired value
    EXPECT_NEAR(buffer.spread().max, 0, 1e-9);
}

TEST(SoundJitterBuffer, TargetIsHeldWithinTheMaximum) {
    SoundJitterBuffer buffer(1.0, SoundJitterBuffer::minimumTarget);
    buffer.push(dc(0), 1.0);
    buffer.push(dc(240), 1.5);  // 495 ms later than its place
    EXPECT_DOUBLE_EQ(buffer.target(), SoundJitterBuffer::maximumTarget);
    const auto spread = buffer.spread();
    EXPECT_NEAR(spread.max, 0.495, 1e-9);
    EXPECT_DOUBLE_EQ(spread.median, 0);
}

TEST(SoundJitterBuffer, SpreadOfAnEmptyBufferIsZero) {
    SoundJitterBuffer buffer(0.95, 0.015);
    EXPECT_EQ(buffer.spread(), (SoundJitterBuffer::Spread{0, 0, 0}));
    EXPECT_DOUBLE_EQ(buffer.depth(), 0);
}

TEST(SoundJitterBuffer, QuantileIsHeldWithinZeroAndOne) {
    const double cases[][2] = {{-1, 0}, {std::nan(""), 0}, {0.5, 0.5}, {7, 1}};
    for (const auto& [given, held] : cases) {
        SoundJitterBuffer buffer(given, 0.015);
        EXPECT_EQ(buffer.quantile(), held) << given;
        buffer.setQuantile(given);
        EXPECT_EQ(buffer.quantile(), held) << given;
        buffer.push(dc(0), 0);
        buffer.push(dc(240), 0.1);
        EXPECT_LE(buffer.target(), SoundJitterBuffer::maximumTarget);
    }
}

TEST(SoundJitterBuffer, ConcealsAGapAndFadesBackIn) {
    SoundJitterBuffer buffer(0, 0.015);
    pushRange(buffer, 0, 2400, 0);
    const auto start = left(buffer.pull(720, 0.015));
    // A fade-in of 96 frames follows the start, then the data as it is.
    for (int i = 0; i < 96; ++i) EXPECT_NEAR(start[i], 10'000.0 * (i + 1) / 96, 1.0) << i;
    for (int i = 96; i < 720; ++i) ASSERT_EQ(start[i], 10'000) << i;

    // The data stops: the last output decays by 3 % a frame.
    const auto gap = left(buffer.pull(96, 0.03));
    for (int i = 0; i < 96; ++i) EXPECT_NEAR(gap[i], 10'000.0 * std::pow(0.97, i + 1), 1.0) << i;
    EXPECT_EQ(buffer.stats().missing, 96);

    // It comes back: another fade-in.
    pushRange(buffer, 2400, 4800, 0.03);
    const auto back = left(buffer.pull(192, 0.035));
    for (int i = 0; i < 96; ++i) EXPECT_NEAR(back[i], 10'000.0 * (i + 1) / 96, 1.0) << i;
    for (int i = 96; i < 192; ++i) ASSERT_EQ(back[i], 10'000) << i;
    EXPECT_EQ(buffer.stats().missing, 96);
}

TEST(SoundJitterBuffer, ReturnsToWaitingWhenDryForMoreThan960Frames) {
    SoundJitterBuffer buffer(0, 0.015);
    pushRange(buffer, 0, 2400, 0);
    buffer.pull(720, 0.015);  // plays up to the newest frame
    buffer.pull(960, 0.03);   // exactly 960 frames dry: still playing
    ASSERT_TRUE(buffer.position());
    EXPECT_DOUBLE_EQ(buffer.depth(), 0);
    buffer.pull(10, 0.05);
    EXPECT_FALSE(buffer.position());
    EXPECT_EQ(left(buffer.pull(240, 0.06)), std::vector<int>(240, 0));
    // Waiting again: the next packet starts a new wait of the target delay.
    buffer.push(dc(2400), 0.07);
    EXPECT_FALSE(buffer.position());
    buffer.pull(240, 0.07 + 0.015);
    EXPECT_TRUE(buffer.position());
}

TEST(SoundJitterBuffer, LatePacketsAreDroppedAndRepeatsReplace) {
    SoundJitterBuffer buffer(0, 0.015);
    pushRange(buffer, 0, 2400, 0);
    buffer.pull(480, 0.015);  // position 1680 + 480 = 2160
    buffer.push(dc(1680), 0.02);  // ends at 1920, behind the position
    EXPECT_EQ(buffer.stats().late, 1);
    buffer.push(dc(2160, 10'000, 1), 0.02);  // ends at 2161, just ahead of the position: kept
    EXPECT_EQ(buffer.stats().late, 1);

    buffer.push(dc(2400, 5'000), 0.02);
    buffer.push(dc(2400, 7'000), 0.02);
    const auto out = left(buffer.pull(480, 0.025));
    EXPECT_EQ(out[479], 7'000);
    EXPECT_EQ(std::count(out.begin(), out.end(), 5'000), 0);
}

TEST(SoundJitterBuffer, RefusesPacketsItCouldNotPlace) {
    SoundJitterBuffer buffer(1.0, 0.015);
    buffer.push(dc(0), 0);
    const auto before = buffer.spread();
    buffer.push(SoundPacket{}, 0.5);                                          // no frames
    buffer.push(dc(480, 1, 961), 0.5);                                        // too long
    buffer.push(dc(SoundJitterBuffer::frameLimit - 100), 0.5);                // beyond the limit
    buffer.push(dc(std::numeric_limits<std::uint64_t>::max() - 10), 0.5);   // would wrap
    EXPECT_EQ(buffer.spread(), before);
    EXPECT_EQ(buffer.newest(), 240u);
    buffer.push(dc(SoundJitterBuffer::frameLimit - 240), 0.5);  // the last frame that fits
    EXPECT_EQ(buffer.newest(), SoundJitterBuffer::frameLimit);
}

// Packets of any length up to 960 frames, starting anywhere, overlapping: every frame is
// found. A ramp survives the cubic interpolation exactly, so the output must climb steadily
// by about one step per frame, with no frame made up.
TEST(SoundJitterBuffer, FindsEveryFrameOfPacketsStartingAnywhere) {
    auto ramp = [](std::uint64_t frame) { return static_cast<int>(frame) - 15'000; };
    std::mt19937 random(3);
    std::vector<SoundPacket> packets;
    for (std::uint64_t frame = 0; frame < 30'000;) {
        const std::size_t count = std::min<std::size_t>(1 + random() % 960, 30'000 - frame);
        packets.push_back(packetOf(frame, count, ramp));
        if (random() % 4 == 0) {
            const std::uint64_t inside = frame + random() % count;
            packets.push_back(packetOf(inside, 1 + random() % 300, ramp));  // an overlapping copy
        }
        frame += count;
    }
    // Each packet arrives 10 ms after its last frame was made.
    std::stable_sort(packets.begin(), packets.end(),
                     [](const auto& a, const auto& b) { return a.frame + a.frameCount() < b.frame + b.frameCount(); });

    SoundJitterBuffer buffer(0, 0.05);
    std::size_t next = 0;
    std::vector<int> out;
    for (int tick = 0; tick < 120; ++tick) {
        const double now = 0.005 * tick;
        while (next < packets.size() &&
               static_cast<double>(packets[next].frame + packets[next].frameCount()) / rate + 0.01 <= now) {
            buffer.push(packets[next], static_cast<double>(packets[next].frame + packets[next].frameCount()) / rate + 0.01);
            ++next;
        }
        const auto pulled = left(buffer.pull(240, now));
        if (buffer.position()) out.insert(out.end(), pulled.begin(), pulled.end());
    }
    EXPECT_EQ(buffer.stats().missing, 0);
    ASSERT_GT(out.size(), 20'000u);
    for (std::size_t i = 97; i < out.size(); ++i) {
        const int step = out[i] - out[i - 1];
        ASSERT_TRUE(step >= 0 && step <= 2) << "frame " << i << ": " << out[i - 1] << " → " << out[i];
    }
}

// Playback rate for a smoothed depth `offset` seconds away from a target of `target` (100 ms
// unless given; at least 10 ms, so that the start below lies at or after frame 0).
double rateFor(double offset, double target = 0.1) {
    SoundJitterBuffer buffer(0, target);
    if (offset <= 0) {
        pushRange(buffer, 0, static_cast<std::uint64_t>(std::llround((target + offset) * rate)) + 1, 0);
        buffer.pull(1, target);  // starts at frame 0, short of the target
    } else {
        const auto startFrames = static_cast<std::uint64_t>(std::llround(2 * target * rate));
        pushRange(buffer, 0, startFrames, 0);
        buffer.pull(1, target);  // starts the target behind the newest
        pushRange(buffer, startFrames, startFrames + static_cast<std::uint64_t>(std::llround(offset * rate)) + 1, target);
    }
    EXPECT_NEAR(buffer.depth(), target + offset, 1e-9);
    return buffer.nextRate(24'000);  // a pull this long takes the depth whole
}

TEST(SoundJitterBuffer, RateFollowsTheDepthError) {
    const double cases[][2] = {
        {0.005, 1}, {-0.005, 1}, {0.02, 1.005}, {0.03, 1.005}, {0.055, 1.015}, {0.08, 1.015}, {-0.012, 0.998}, {-0.03, 0.995},
    };
    for (const auto& [offset, expected] : cases) EXPECT_NEAR(rateFor(offset), expected, 1e-6) << offset;
}

// Beside a small target the band the rate leaves alone is a fifth of the target: a 15 ms
// buffer 5 ms short is refilled, not left where a pull and an arrival empty it.
TEST(SoundJitterBuffer, RateBandNarrowsWithASmallTarget) {
    const double cases[][2] = {{0.002, 1}, {-0.002, 1}, {-0.005, 0.998}, {-0.01, 0.995}, {0.005, 1.002}, {0.02, 1.005}};
    for (const auto& [offset, expected] : cases) {
        EXPECT_NEAR(rateFor(offset, SoundJitterBuffer::minimumTarget), expected, 1e-6) << offset;
    }
}

TEST(SoundJitterBuffer, RateMovesAtMostOneThousandthPer480Frames) {
    SoundJitterBuffer buffer(0, 0.1);
    pushRange(buffer, 0, 9600, 0);
    buffer.pull(1, 0.1);
    pushRange(buffer, 9600, 9600 + 3841, 0.1);  // 80 ms too deep
    EXPECT_NEAR(buffer.nextRate(24'000), 1.015, 1e-9);
    // One packet far behind its place raises the target to 150 ms: now only 30 ms too deep.
    buffer.setQuantile(1);
    buffer.push(dc(13'441), 1.0);
    ASSERT_DOUBLE_EQ(buffer.target(), 0.15);
    EXPECT_NEAR(buffer.nextRate(480), 1.014, 1e-6);
    EXPECT_NEAR(buffer.nextRate(480), 1.013, 1e-6);
    EXPECT_NEAR(buffer.nextRate(240), 1.0125, 1e-6);
    const auto stats = buffer.stats();
    buffer.pull(240, 1.0);
    EXPECT_EQ(buffer.stats().faster, stats.faster + 1);
}

TEST(SoundJitterBuffer, CatchesUpWithTheTargetAfterTheOutputStalls) {
    // A steady stream every 5 ms; the output stops pulling for `stall` seconds while packets
    // keep coming, as on a busy machine, then goes on.
    for (const double stall : {0.03, 0.3, 0.8}) {
        SCOPED_TRACE(stall);
        SoundJitterBuffer buffer(SoundJitterBuffer::microphoneQuantile, SoundJitterBuffer::microphoneMinimum);
        std::vector<double> depths;
        for (int k = 0; k < 800; ++k) {
            const double now = 0.005 * k;
            buffer.push(dc(240 * static_cast<std::uint64_t>(k)), now);
            if (now >= 1 && now < 1 + stall) continue;
            buffer.pull(240, now + 0.0025);
            depths.push_back(buffer.depth());
        }
        const double target = buffer.target();
        EXPECT_NEAR(target, SoundJitterBuffer::microphoneMinimum, 1e-9);
        // One second after the stall the delay is back near the target, and nothing was
        // concealed on the way: the jump lands on sound that is there.
        EXPECT_LT(depths.back(), target + SoundJitterBuffer::catchUp);
        EXPECT_EQ(buffer.stats().missing, 0);
        // A short stall is left to the rate to take back; a long one is jumped over.
        if (stall < SoundJitterBuffer::catchUp) {
            EXPECT_EQ(buffer.stats().skipped, 0);
        } else {
            EXPECT_GT(buffer.stats().skipped, std::int64_t((stall - SoundJitterBuffer::catchUp) * rate));
        }
    }
}

// A window's sound at the 15 ms floor: a packet every 5 ms, each up to 3 ms late, pulled by an
// output whose cycle is 256 frames. The sender's first packet comes at once and every later one
// `delay` behind it, as when a recording's first fragment is handed over before its buffering
// settles, so playback starts at the target behind the first packet and then runs that much
// shallower. The rate must fill the buffer up to near its target: left two thirds short of a
// 15 ms target, the depth stays below one arrival, one output cycle and the lateness, and
// pulls keep running dry for as long as the sound plays.
TEST(SoundJitterBuffer, AShallowStartIsFilledUpSoNothingGoesMissingLater) {
    constexpr std::size_t cycle = 256;
    for (const double delay : {0.01, 0.012, 0.015}) {
        SCOPED_TRACE(delay);
        SoundJitterBuffer buffer(0.95, SoundJitterBuffer::minimumTarget);  // as a window player makes it
        std::mt19937 random(7);
        std::uniform_real_distribution<double> lateness(0, 0.003);
        std::deque<std::pair<double, std::uint64_t>> coming;  // (arrival, first frame)
        std::uint64_t made = 0;
        std::int64_t missingEarly = 0;
        for (std::uint64_t pulls = 0; pulls * cycle < 60 * 48'000; ++pulls) {
            const double now = static_cast<double>(pulls * cycle) / rate;
            for (; static_cast<double>(made + 240) / rate <= now; made += 240) {
                const double done = static_cast<double>(made + 240) / rate;
                coming.emplace_back(made == 0 ? done : done + delay + lateness(random), made);
            }
            while (!coming.empty() && coming.front().first <= now) {
                buffer.push(dc(coming.front().second), coming.front().first);
                coming.pop_front();
            }
            buffer.pull(cycle, now);
            if (now < 5) missingEarly = buffer.stats().missing;
        }
        EXPECT_EQ(buffer.stats().missing, missingEarly) << "frames missing after the first five seconds";
    }
}

// A window's sound at its 15 ms floor, replayed as a player met it: packets arriving in bursts,
// some 10-25 ms later than the rest, and the sound server asking for 256 frames a cycle. Held
// with the depth measured before each pull, the buffer kept one pull less than its target for
// a late packet to arrive in, and ran dry again and again.
TEST(SoundJitterBuffer, RecordedBurstsOfLatePacketsPlayWithoutGaps) {
    std::ifstream file(std::string(DUVO_TEST_DATA) + "/sound-trace-window.txt");
    ASSERT_TRUE(file);
    SoundJitterBuffer buffer(0.95, SoundJitterBuffer::minimumTarget);
    int pulls = 0;
    std::int64_t heard = 0;
    for (std::string line; std::getline(file, line);) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream fields(line);
        std::string kind;
        double time = 0;
        fields >> kind >> time;
        if (kind == "A") {
            std::uint64_t frame = 0;
            std::size_t count = 0;
            fields >> frame >> count;
            buffer.push(dc(frame, 10'000, count), time);
        } else {
            std::size_t frames = 0;
            fields >> frames;
            const auto out = left(buffer.pull(frames, time));
            heard += std::count(out.begin(), out.end(), 10'000);
            ++pulls;
        }
    }
    ASSERT_GT(pulls, 1'000);
    EXPECT_EQ(buffer.stats().missing, 0);
    EXPECT_EQ(buffer.stats().late, 0);
    EXPECT_GT(heard, 5 * 48'000);
}

// A packet later than everything buffered: the output waits for it, concealing, and plays it
// whole once it comes, so only the time it was late is missing. Played on past, the place it
// should have filled was lost as well.
TEST(SoundJitterBuffer, APacketLaterThanTheDepthIsWaitedForAndPlayedWhole) {
    SoundJitterBuffer buffer(0, 0.015);
    pushRange(buffer, 0, 2400, 0);
    buffer.pull(720, 0.015);  // plays up to the newest frame
    buffer.pull(100, 0.03);   // nothing to play
    EXPECT_EQ(buffer.stats().missing, 100);
    ASSERT_TRUE(buffer.position());
    EXPECT_LE(*buffer.position(), 2400);

    buffer.push(packetOf(2400, 240, [](std::uint64_t frame) { return static_cast<std::int16_t>(frame); }), 0.032);
    const auto out = left(buffer.pull(96 + 120, 0.032));
    EXPECT_EQ(buffer.stats().missing, 100);
    // It fades in from its own first frame.
    EXPECT_NEAR(out[95], 2400 + 95, 2);
    EXPECT_NEAR(out[215], 2400 + 215, 2);
    EXPECT_EQ(buffer.stats().late, 0);
}

// A recorded schedule of packet arrivals drives the buffer as a player would: every 5 ms the
// packets that have arrived are pushed and 240 frames are pulled.
class Schedule : public ::testing::Test {
protected:
    struct Pull {
        double time;
        int peak;           // the largest left value in the pull
        double target;
        SoundJitterBuffer::Stats stats;
        bool playing;
    };
    std::vector<Pull> pulls;

    static std::int16_t tone(std::uint64_t frame) {
        return static_cast<std::int16_t>(std::lround(10'000 * std::sin(2 * std::numbers::pi * static_cast<double>(frame % 48) / 48)));
    }

    void play(const std::string& name, std::size_t arrivalCount, int ticks) {
        std::ifstream file(std::string(DUVO_TEST_DATA) + "/" + name);
        ASSERT_TRUE(file) << "no schedule " << name;
        std::vector<std::pair<double, std::uint64_t>> arrivals;
        for (std::string line; std::getline(file, line);) {
            if (line.empty() || line[0] == '#') continue;
            std::istringstream fields(line);
            double time = 0;
            std::uint64_t frame = 0;
            fields >> time >> frame;
            arrivals.emplace_back(time, frame);
        }
        ASSERT_EQ(arrivals.size(), arrivalCount);

        SoundJitterBuffer buffer(SoundJitterBuffer::microphoneQuantile, SoundJitterBuffer::minimumTarget);
        std::size_t next = 0;
        for (int tick = 0; tick < ticks; ++tick) {
            const double now = 0.0025 + 0.005 * tick;
            for (; next < arrivals.size() && arrivals[next].first <= now; ++next) {
                buffer.push(packetOf(arrivals[next].second, 240, tone), arrivals[next].first);
            }
            const auto out = left(buffer.pull(240, now));
            int peak = 0;
            for (int v : out) peak = std::max(peak, std::abs(v));
            pulls.push_back({now, peak, buffer.target(), buffer.stats(), buffer.position().has_value()});
        }
    }

    // The pulls in [from, to).
    std::vector<Pull> between(double from, double to) const {
        std::vector<Pull> found;
        for (const auto& p : pulls) {
            if (p.time >= from && p.time < to) found.push_back(p);
        }
        return found;
    }
    const Pull& at(double time) const {
        return *std::find_if(pulls.rbegin(), pulls.rend(), [time](const Pull& p) { return p.time <= time; });
    }
    static bool allHeard(const std::vector<Pull>& range) {
        return std::all_of(range.begin(), range.end(), [](const Pull& p) { return p.peak > 9'000; });
    }
};

class RecordedSchedule : public Schedule {
protected:
    void SetUp() override { play("sound-schedule.txt", 1398, 1520); }
};

TEST_F(RecordedSchedule, SteadyStreamPlaysWithoutGaps) {
    const auto first = std::find_if(pulls.begin(), pulls.end(), [](const Pull& p) { return p.peak > 0; });
    ASSERT_NE(first, pulls.end());
    EXPECT_GE(first->time, 0.021566 + 0.015);
    EXPECT_LT(first->time, 0.021566 + 0.015 + 0.005);
    EXPECT_TRUE(allHeard(between(0.1, 2.0)));
    EXPECT_EQ(at(2.0).stats.missing, 0);
    EXPECT_EQ(at(2.0).stats.late, 0);
    EXPECT_DOUBLE_EQ(at(2.0).target, 0.015);
}

TEST_F(RecordedSchedule, LatePacketRaisesTheTarget) {
    EXPECT_DOUBLE_EQ(at(2.115).target, 0.015);
    EXPECT_GT(at(2.125).target, 0.1);
    EXPECT_LE(at(2.125).target, 0.11);
    EXPECT_EQ(at(2.125).stats.late, 1);
    // Its place was played without it: one packet's worth of made-up frames.
    EXPECT_EQ(at(2.125).stats.missing, 240);
    // The buffer then plays slower to build up the deeper target.
    EXPECT_GT(at(2.9).stats.slower, at(2.2).stats.slower + 100);
    EXPECT_TRUE(allHeard(between(2.2, 3.0)));
}

TEST_F(RecordedSchedule, GapFadesOutAndBackIn) {
    const auto gap = between(3.0, 3.1);
    const auto missing = at(3.1).stats.missing - at(3.0).stats.missing;
    EXPECT_GE(missing, 480);  // two lost packets, played a little slower than real time
    EXPECT_LE(missing, 490);
    EXPECT_TRUE(std::all_of(gap.begin(), gap.end(), [](const Pull& p) { return p.playing; }));
    // Some pull in the gap is quieter than the tone; the ones after it have the full tone again.
    EXPECT_TRUE(std::any_of(gap.begin(), gap.end(), [](const Pull& p) { return p.peak < 9'000; }));
    EXPECT_TRUE(allHeard(between(3.1, 4.0)));
}

TEST_F(RecordedSchedule, SenderStartingAgainAtFrameZeroIsHeardAgain) {
    // The first stream ends; the buffer goes back to waiting.
    EXPECT_FALSE(at(4.3).playing);
    EXPECT_EQ(at(4.3).peak, 0);
    // The sender counts from 0 again after the microphone was off.
    EXPECT_TRUE(allHeard(between(4.7, 6.5)));
    // And once more without a pause: heard again after one target delay.
    EXPECT_TRUE(allHeard(between(6.65, 7.5)));
    EXPECT_LT(at(7.5).stats.missing, at(4.0).stats.missing + 1'500);
}

// Old packets arriving again seconds after their place was played, one of them the stream's
// very first: each is dropped as late and the stream plays on, its target untouched.
TEST_F(Schedule, LoneStalePacketsAreLateAndPlaybackGoesOn) {
    play("sound-schedule-stale.txt", 602, 620);
    EXPECT_TRUE(allHeard(between(0.1, 3.0)));
    EXPECT_EQ(at(3.0).stats.missing, 0);
    EXPECT_EQ(at(1.49).stats.late, 0);
    EXPECT_EQ(at(1.55).stats.late, 1);
    EXPECT_EQ(at(2.55).stats.late, 2);
    EXPECT_DOUBLE_EQ(at(3.0).target, SoundJitterBuffer::minimumTarget);
}

// The stream goes dry for half a second and goes on with the same count: the buffer waits
// again, but the late packet it learned from before the outage still holds the target.
TEST_F(Schedule, DryResetKeepsTheLearnedTransits) {
    play("sound-schedule-outage.txt", 300, 420);
    const double raised = at(0.95).target;
    ASSERT_GT(raised, 0.08);
    EXPECT_FALSE(at(1.4).playing);
    EXPECT_DOUBLE_EQ(at(1.95).target, raised);  // the late transit lies within the last 2 s
    EXPECT_TRUE(allHeard(between(1.52 + raised + 0.015, 2.0)));
}

TEST(SoundJitterBuffer, StaleRunsRestartOnlyWhenTheyAgree) {
    struct Case {
        const char* name;
        std::vector<std::pair<std::uint64_t, double>> stale;  // (frame, arrival) after the stream
        bool restarts;
    };
    // A stream of 2 s played up to frame 96,000; then these packets arrive.
    const Case cases[] = {
        {"four in a row from a new count", {{0, 2.0}, {240, 2.005}, {480, 2.01}, {720, 2.015}}, true},
        {"three are not yet enough", {{0, 2.0}, {240, 2.005}, {480, 2.01}}, false},
        {"copies of one packet", {{240, 2.0}, {240, 2.005}, {240, 2.01}, {240, 2.015}}, false},
        {"old packets from far apart", {{0, 2.0}, {24'000, 2.005}, {240, 2.01}, {30'000, 2.015}}, false},
    };
    for (const auto& c : cases) {
        SoundJitterBuffer buffer(0, 0.015);
        pushRange(buffer, 0, 96'000, 0);
        buffer.pull(240, 2.0);
        for (const auto& [frame, time] : c.stale) buffer.push(dc(frame), time);
        EXPECT_EQ(buffer.newest(), c.restarts ? 960u : 96'000u) << c.name;
        EXPECT_EQ(buffer.position().has_value(), !c.restarts) << c.name;
    }
}

TEST(SoundJitterBuffer, StaleRunIsLateWhenTheStreamGoesOn) {
    SoundJitterBuffer buffer(0, 0.015);
    pushRange(buffer, 0, 96'000, 0);
    buffer.pull(240, 0.015);
    buffer.push(dc(0), 0.02);
    buffer.push(dc(240), 0.02);
    EXPECT_EQ(buffer.stats().late, 0);  // not yet told apart from a new count
    buffer.push(dc(96'000), 0.02);
    EXPECT_EQ(buffer.stats().late, 2);
    EXPECT_EQ(buffer.newest(), 96'240u);
}

// Going dry keeps what was learned of the stream, which may go on where it stopped; a packet
// near frame 0 then is a sender counting again and clears it at once, even after a count too
// short for its packets to look stale.
TEST(SoundJitterBuffer, DryResetKeepsTheStreamUntilANewCount) {
    for (const std::uint64_t before : {4'800u, 96'000u}) {
        SoundJitterBuffer buffer(0, 0.015);
        pushRange(buffer, 0, before, 0);
        buffer.pull(static_cast<std::size_t>(before), 0.015);
        buffer.pull(1'000, 0.1);
        ASSERT_FALSE(buffer.position()) << before;
        EXPECT_EQ(buffer.newest(), before);
        EXPECT_GT(buffer.spread().max, 0) << before;

        buffer.push(dc(0), 0.2);
        EXPECT_EQ(buffer.newest(), 240u) << before;
        EXPECT_DOUBLE_EQ(buffer.spread().max, 0) << before;
        buffer.pull(240, 0.22);
        EXPECT_DOUBLE_EQ(buffer.position().value_or(-1), 240) << before;
    }
}

// One peer sending far more than can be played: the buffer keeps what lies within a second
// ahead of the position and at most `maximumPackets`, and counts the rest.
TEST(SoundJitterBuffer, HoldsABoundedAmountAhead) {
    struct Case {
        const char* name;
        std::uint64_t step;  // between packet starts
        std::size_t count;   // frames per packet
        std::size_t held;    // packets held at the end
    };
    const Case cases[] = {
        {"a long run of full packets", 960, 960, 50},   // 1 s ahead of the position
        {"overlapping one-frame packets", 1, 1, SoundJitterBuffer::maximumPackets},
    };
    for (const auto& c : cases) {
        // A target of the one packet's length: playback starts at its first frame and the
        // rate stays 1, so the position is a whole frame.
        SoundJitterBuffer buffer(0, 0.005);
        buffer.push(dc(0), 0);
        buffer.pull(1, 0.015);
        ASSERT_DOUBLE_EQ(buffer.position().value_or(-1), 1);
        const int pushes = 40'000;
        for (int k = 1; k <= pushes; ++k) buffer.push(dc(240 + c.step * static_cast<std::uint64_t>(k), 7, c.count), 0.015);
        EXPECT_LE(buffer.held(), c.held + 1) << c.name;
        EXPECT_GE(buffer.held(), c.held - 1) << c.name;
        EXPECT_EQ(buffer.stats().refused, pushes + 1 - static_cast<std::int64_t>(buffer.held())) << c.name;
        EXPECT_LE(static_cast<double>(buffer.newest()) - *buffer.position(), SoundJitterBuffer::maximumAhead * rate) << c.name;
    }
}

}  // namespace
}  // namespace duvo
