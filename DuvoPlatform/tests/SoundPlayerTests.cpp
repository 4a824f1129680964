/*
 * Checks playback and sending of sound by driving SoundPlayer and MicrophoneSender directly:
 * encoded packets are pushed and rendered into plain buffers, and sent packets are captured and
 * parsed back. The timed tests hand in clocks they move themselves, so a second passes by adding
 * to a number, whatever the machine's speed. The expected counts rest on stereo sound at 48 kHz in
 * packets of 240 frames, or 5 ms. The SoundOnPipeWire tests use real devices instead, wait for
 * streams to appear and are skipped where that environment is absent.
 */
#include "DuvoPlatform/Sound/MicrophoneSender.h"
#include "DuvoPlatform/Sound/SoundPlayer.h"

#include "DuvoKit/Sound/SoundPacket.h"
#include "DuvoPlatform/Sound/AudioDevices.h"
#include "TestSupport.h"

#include <QProcess>
#include <QStringList>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace duvo {
namespace {

// A packet of `frames` frames whose every sample is `value`.
Bytes packet(std::uint32_t sequence, std::uint64_t frame, std::int16_t value = 1000,
             std::size_t frames = SoundPacket::frames) {
    // Two samples a frame, left then right, so the default 240 frames make 480 samples.
    return SoundPacket{sequence, frame, std::vector<std::int16_t>(2 * frames, value)}.encoded();
}

// The clock captures this object by address, so a FakeTime must outlive the players that use it
// and stay where it is.
struct FakeTime {
    double now = 100;
    std::function<double()> clock() {
        return [this] { return now; };
    }
};

// Feeds `count` packets 5 ms apart and plays 5 ms after each, as a steady network would.
void feed(SoundPlayer& player, FakeTime& time, int count, std::uint64_t firstFrame = 0) {
    std::vector<float> out(2 * SoundPacket::frames);
    for (int i = 0; i < count; ++i) {
        // Sequence numbers begin at 0 on each call; only the frame position continues from
        // `firstFrame`.
        player.push(packet(std::uint32_t(i), firstFrame + std::uint64_t(i) * SoundPacket::frames));
        player.render(out, SoundPacket::frames, std::nullopt);
        time.now += 0.005;
    }
}

TEST(SoundPlayer, ARefusedRenderTakesNothingAndWritesSilence) {
    // Two players fed alike; one is first asked for more than it renders at once.
    FakeTime time;
    SoundPlayer refused(1.0, 0.015, time.clock());
    SoundPlayer plain(1.0, 0.015, time.clock());
    for (int i = 0; i < 20; ++i) {
        refused.push(packet(std::uint32_t(i), std::uint64_t(i) * 240));
        plain.push(packet(std::uint32_t(i), std::uint64_t(i) * 240));
    }
    time.now += 0.05;
    // The three refusals: more frames than the limit with ample room, room one float short of the
    // 480 that 240 stereo frames need, and no room at all. In the last there is nothing to
    // silence, so only the returned false is checked.
    const struct {
        std::size_t frames;
        std::size_t room;
    } refusals[] = {{SoundPlayer::largestRender + 1, 2 * (SoundPlayer::largestRender + 1)}, {240, 479}, {240, 0}};
    for (const auto& refusal : refusals) {
        // Filled with a value that is not silence, so zeros afterwards prove that the refused call
        // wrote them.
        std::vector<float> output(refusal.room, 0.7f);
        EXPECT_FALSE(refused.render(output, refusal.frames, std::nullopt)) << refusal.frames;
        for (const float value : output) ASSERT_EQ(value, 0.0f) << refusal.frames;
    }
    std::vector<float> a(2 * 960);
    std::vector<float> b(2 * 960);
    ASSERT_TRUE(refused.render(a, 960, std::nullopt));
    ASSERT_TRUE(plain.render(b, 960, std::nullopt));
    // Both players had the same packets and clock, so the samples match exactly only if the
    // refused calls used up no sound and changed no timing.
    EXPECT_EQ(a, b);
    EXPECT_EQ(refused.state().missing, plain.state().missing);
}

TEST(SoundPlayer, VolumeIsHeldBetweenZeroAndOne) {
    SoundPlayer player(1.0, 0.04);
    EXPECT_EQ(player.volume(), 1.0f);
    const struct {
        float set;
        // NaN is in the table because it fails every comparison, so a plain clamp could let it
        // through; it must read back as 0.
        float read;
    } table[] = {{2.0f, 1.0f}, {-1.0f, 0.0f}, {0.25f, 0.25f}, {std::nanf(""), 0.0f}};
    for (const auto& row : table) {
        player.setVolume(row.set);
        EXPECT_EQ(player.volume(), row.read) << row.set;
    }
}

TEST(SoundPlayer, FollowsTheQuantilePreferenceAfterMoreThanASecond) {
    FakeTime time;
    std::optional<double> preference;
    // The preference is captured by reference, so the assignment below reaches the player at its
    // next read.
    SoundPlayer player(std::nullopt, 0.015, time.clock(), [&] { return preference; });
    EXPECT_DOUBLE_EQ(player.quantile(), SoundPlayer::defaultQuantile);
    player.push(packet(0, 0));
    preference = 0.9;
    // 100 and 101 are exact as doubles, so the difference is exactly 1.0 and tests the strict side
    // of the limit. The next step, to 1.01 s, crosses it.
    time.now += 1.0;  // not more than a second since the read at the first push
    player.push(packet(1, 240));
    EXPECT_DOUBLE_EQ(player.quantile(), SoundPlayer::defaultQuantile);
    time.now += 0.01;
    player.push(packet(2, 480));
    EXPECT_DOUBLE_EQ(player.quantile(), 0.9);
    // A player given its quantile never reads the preference.
    SoundPlayer fixed(1.0, 0.04, time.clock(), [&] { return preference; });
    // Long enough that a read would be due, and the preference still holds 0.9, so reading it
    // would show.
    time.now += 5;
    fixed.push(packet(0, 0));
    EXPECT_DOUBLE_EQ(fixed.quantile(), 1.0);
}

TEST(SoundPlayer, DropsAndCountsAnythingThatIsNotOnePacketAndPlaysOn) {
    FakeTime time;
    SoundPlayer player(1.0, 0.015, time.clock());
    feed(player, time, 40);
    const auto before = player.state();
    // Never pushed itself: it is the valid message that the cut and lengthened ones are made from.
    const Bytes good = packet(40, 40 * 240);
    Bytes cut(good.begin(), good.end() - 3);
    Bytes longer = good;
    longer.push_back(0);
    // A fixed seed gives the same noise on every run.
    std::mt19937 random(7);
    Bytes noise(964);
    for (auto& byte : noise) byte = std::uint8_t(random());
    // A header that claims 961 frames, with the bytes for them.
    Bytes tooMany = SoundPacket{41, 0, std::vector<std::int16_t>(2 * 961, 5)}.encoded();
    const std::vector<Bytes> bad{cut, longer, noise, tooMany, Bytes{}, Bytes{'S', 'T'}};
    for (const auto& message : bad) player.push(message);
    EXPECT_EQ(player.refused(), std::int64_t(bad.size()));
    // Replays of packets already played are old news to the jitter buffer, not sound.
    for (int i = 0; i < 5; ++i) player.push(packet(std::uint32_t(i), std::uint64_t(i) * 240, 30000));
    feed(player, time, 40, 40 * 240);
    std::vector<float> out(2 * 240);
    ASSERT_TRUE(player.render(out, 240, std::nullopt));
    for (const float value : out) EXPECT_NEAR(value, 1000.0f / 32768.0f, 0.002f);
    // Neither the refused messages nor the replays may leave a gap in what was played.
    EXPECT_EQ(player.state().missing, before.missing);
}

TEST(SoundPlayer, APlayerPinnedToAMissingDeviceDoesNotStart) {
    SoundPlayer player(1.0, 0.04);
    try {
        player.start(std::string("NoSuchDevice_UID"));
        FAIL() << "started";
    } catch (const SoundPlayer::Error& error) {
        EXPECT_STREQ(error.what(), "No device NoSuchDevice_UID");
        EXPECT_EQ(error.code, 1);
    }
}

// The tone, driven by clocks the test moves.
struct ToneClocks {
    double monotonic = 50;
    double wall = 1'700'000'000;
    // Monotonic first, then wall. Both lambdas read this object, so it must outlive the sender.
    MicrophoneSender::Clocks clocks() {
        return {[this] { return monotonic; }, [this] { return wall; }};
    }
};

// `loud` and `silent` count frames and `packets` counts messages that parse, so the first two add
// up to 240 times the third.
struct Heard {
    std::int64_t loud = 0;
    std::int64_t silent = 0;
    std::int64_t packets = 0;
};

// Sorts frames by their left sample alone. `steady` says that the tone is expected throughout, not
// just in the first 40 ms of each second.
Heard count(const std::vector<Bytes>& sent, bool steady = false) {
    Heard heard;
    for (const auto& bytes : sent) {
        const auto parsed = SoundPacket::parse(bytes);
        if (!parsed) continue;
        ++heard.packets;
        for (std::size_t i = 0; i < parsed->frameCount(); ++i) {
            // A 1 kHz sine at half scale sampled at 48 kHz passes through 0 at every 24th frame.
            const bool zeroCrossing = (parsed->frame + i) % 24 == 0;
            // A zero sample inside the tone still counts as loud. Frame 24 is a crossing within
            // the first 1920 frames, so it is loud; frame 1944 is a crossing too, but past the
            // beep, so its zero is silence.
            if (parsed->samples[2 * i] != 0 || (zeroCrossing && (steady || (parsed->frame + i) % 48'000 < 1920))) {
                ++heard.loud;
            } else {
                ++heard.silent;
            }
        }
    }
    return heard;
}

TEST(MicrophoneSender, TheToneBeepsOnceASecondOnTheMonotonicClock) {
    ToneClocks time;
    std::vector<Bytes> sent;
    std::vector<double> beeps;
    MicrophoneSender sender(false, [&](const Bytes& bytes) { sent.push_back(bytes); }, time.clocks());
    sender.onBeep = [&](double at) { beeps.push_back(at); };
    sender.startTone(false, false);
    // A second in 5 ms steps, then a second in one late step.
    for (int i = 1; i <= 200; ++i) {
        // Computed from `i` rather than added up, so rounding errors do not gather over 200 steps.
        time.monotonic = 50 + i / 200.0;
        sender.toneStep();
    }
    auto heard = count(sent);
    EXPECT_EQ(heard.packets, 200);
    // One beep lasts 40 ms, which is 1920 of the second's 48,000 frames; the other 46,080 are
    // silent.
    EXPECT_EQ(heard.loud, 1920);
    EXPECT_EQ(heard.silent, 46'080);
    time.monotonic += 1.0;
    // A late step has to catch up, sending the whole second's 200 packets at once.
    sender.toneStep();
    EXPECT_EQ(count(sent).packets, 400);
    // The wall clock has not moved, so the second time can only come from the start time plus the
    // tone's own progress.
    EXPECT_EQ(beeps, (std::vector<double>{1'700'000'000, 1'700'000'001}));

    // The wall clock steps an hour ahead, then back: no burst, no silence, the beep times
    // keep counting from the start.
    sent.clear();
    time.wall += 3600;
    time.monotonic += 0.5;
    sender.toneStep();
    // This leaves the wall clock an hour behind where it began, so both directions are covered,
    // each with half a second of tone.
    time.wall -= 7200;
    time.monotonic += 0.5;
    sender.toneStep();
    heard = count(sent);
    EXPECT_EQ(heard.packets, 200);
    EXPECT_EQ(heard.loud, 1920);
    EXPECT_EQ(beeps.back(), 1'700'000'002);
    EXPECT_EQ(beeps.size(), 3u);
    sender.stop();
}

TEST(MicrophoneSender, TheSteadyToneStillBeepsOnceASecond) {
    ToneClocks time;
    std::vector<Bytes> sent;
    std::vector<double> beeps;
    MicrophoneSender sender(true, [&](const Bytes& bytes) { sent.push_back(bytes); }, time.clocks());
    sender.onBeep = [&](double at) { beeps.push_back(at); };
    sender.startTone(true, false);
    time.monotonic += 2.0;
    sender.toneStep();
    // The steady count is needed here: a continuous sine is 0 at every 24th frame, and those would
    // otherwise be taken for silence after the first 40 ms.
    const auto heard = count(sent, true);
    EXPECT_EQ(heard.packets, 400);
    EXPECT_EQ(heard.silent, 0);
    EXPECT_EQ(beeps.size(), 2u);
}

TEST(MicrophoneSender, ChoosesTheChannelsItSends) {
    // Expected values are the float times 32767 with the fraction dropped: 0.5 gives 16383.5, so
    // 16383, and 0.25 gives 8191.75, so 8191. A single channel goes to both sides, and of four
    // channels kept, the first two are sent.
    const struct {
        bool keep;
        std::size_t channels;
        std::vector<float> block;  // one frame
        std::int16_t left;
        std::int16_t right;
    } table[] = {
        {true, 2, {0.5f, 0.25f}, 16383, 8191},
        {false, 1, {0.5f}, 16383, 16383},
        {true, 4, {0.5f, 0.25f, 1.0f, 1.0f}, 16383, 8191},
    };
    for (const auto& row : table) {
        std::optional<SoundPacket> sent;
        MicrophoneSender sender(row.keep, [&](const Bytes& bytes) { sent = SoundPacket::parse(bytes); });
        std::vector<float> samples;
        // Repeats the one frame 240 times to fill exactly one packet.
        for (int frame = 0; frame < 240; ++frame) samples.insert(samples.end(), row.block.begin(), row.block.end());
        sender.sendBlock(samples, row.channels);
        // Also guards the reads below: `sent` stays empty if nothing was sent or the bytes did not
        // parse.
        ASSERT_TRUE(sent) << row.channels;
        EXPECT_EQ(sent->samples[0], row.left) << row.channels;
        EXPECT_EQ(sent->samples[1], row.right) << row.channels;
    }
}

TEST(MicrophoneSender, AnInputThatIsNotThereIsNotConnected) {
    MicrophoneSender sender(false, [](const Bytes&) {});
    try {
        sender.start("NoSuchInput_UID");
        FAIL() << "started";
    } catch (const MicrophoneSender::Error& error) {
        EXPECT_STREQ(error.what(), MicrophoneSender::notConnected);
    }
}

// What pactl prints; empty when it fails.
std::string pactl(const QStringList& arguments) {
    QProcess process;
    process.start("pactl", arguments);
    // The wait also fails when pactl cannot be started. Callers cannot tell a failure from a list
    // with nothing in it.
    if (!process.waitForFinished(10000) || process.exitCode() != 0) return {};
    return process.readAllStandardOutput().trimmed().toStdString();
}

// The sink indexes the playing streams go to.
std::vector<std::string> streamSinks() {
    std::vector<std::string> sinks;
    for (const auto& line : QString::fromStdString(pactl({"list", "short", "sink-inputs"})).split('\n', Qt::SkipEmptyParts)) {
        const auto fields = line.split('\t');
        if (fields.size() > 1) sinks.push_back(fields[1].toStdString());
    }
    return sinks;
}

// Inside a private PipeWire with the audio driver (scripts/with-pipewire).
class SoundOnPipeWire : public ::testing::Test {
protected:
    void SetUp() override {
        test::application();
        // Skipping in SetUp keeps the test body from running, so the tests below may count on the
        // devices being there.
        if (!std::getenv("DUVO_PIPEWIRE_CONFIG") || !AudioDevices::microphoneInstalled()) {
            GTEST_SKIP() << "needs scripts/with-pipewire with the driver";
        }
    }
};

TEST_F(SoundOnPipeWire, APinnedPlayerPlaysIntoItsDeviceAloneAndAMissingOneNowhere) {
    // Streams may already be playing, so later checks compare against this list rather than
    // expecting none.
    const auto before = streamSinks();
    SoundPlayer missing(1.0, 0.04);
    EXPECT_THROW(missing.start(std::string("DuvoGone_UID")), SoundPlayer::Error);
    // A player whose device is gone must not fall back to another one, which would show here as an
    // extra stream.
    EXPECT_EQ(streamSinks(), before);

    SoundPlayer pinned(1.0, 0.04);
    pinned.start(std::string(AudioDevices::feedUID));
    const auto feed = AudioDevices::device(AudioDevices::feedUID);
    ASSERT_TRUE(feed);
    // The stream may show up in pactl's list only some time after start returns, so the test polls
    // for it.
    ASSERT_TRUE(test::runUntil([&] { return streamSinks().size() == before.size() + 1; }));
    const auto after = streamSinks();
    EXPECT_EQ(std::count(after.begin(), after.end(), std::to_string(*feed)), 1);
    pinned.stop();
}

// On PipeWire the player is a stream of PipeWire's own, not one of pipewire-pulse's with its
// libpulse buffer in between, and it is heard: the graph asks it for sound.
TEST_F(SoundOnPipeWire, APlayerPlaysAsAPipeWireStreamOfItsOwn) {
    SoundPlayer player(1.0, 0.04);
    // Atomic because the callback may run on another thread than the one polling the count.
    std::atomic<int> rendered = 0;
    player.onPlayed([&](const float*, std::size_t, double, float) { ++rendered; });
    player.start(std::string(AudioDevices::feedUID));
    const auto feed = AudioDevices::device(AudioDevices::feedUID);
    ASSERT_TRUE(feed);
    // Nothing else plays into the feed.
    const QString intoFeed = QString("Sink: %1\n").arg(*feed);
    std::string block;
    ASSERT_TRUE(test::runUntil([&] {
        for (const auto& input : QString::fromStdString(pactl({"list", "sink-inputs"})).split("Sink Input #")) {
            if (input.contains(intoFeed)) block = input.toStdString();
        }
        return !block.empty() && rendered > 10;
    }));
    // The stream's listing would name pipewire-pulse if it had come through that server.
    EXPECT_EQ(block.find("pipewire-pulse"), std::string::npos) << block;
    player.stop();
}

TEST_F(SoundOnPipeWire, TheSpeakersTapIsRecordedAsItsTwoChannels) {
    std::atomic<int> packets = 0;
    // Adds 1 for a message that parses and 0 for one that does not.
    MicrophoneSender sender(true, [&](const Bytes& bytes) { packets += SoundPacket::parse(bytes).has_value(); });
    sender.start(std::string(AudioDevices::speakerTapUID));
    EXPECT_TRUE(test::runUntil([&] { return packets > 50; }));
    sender.stop();
    const int stopped = packets;
    // At 5 ms a packet, a sender still running would add about 20 in this time.
    test::runFor(std::chrono::milliseconds(100));
    EXPECT_EQ(packets, stopped);
}

}  // namespace
}  // namespace duvo
