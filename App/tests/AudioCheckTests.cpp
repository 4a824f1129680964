#include "App/Viewer/SelfChecks/AudioCheck.h"
#include "DuvoKit/Core/Json.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cmath>
#include <fcntl.h>
#include <fstream>
#include <future>
#include <sstream>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace duvo {
namespace {

using namespace std::chrono_literals;

const Uuid session = *Uuid::parse("0A1B2C3D-0000-4000-8000-000000000002");
constexpr std::size_t frames = 480;  // 10 ms

// Interleaved stereo: a sine of that frequency and amplitude, or silence with amplitude 0.
std::vector<float> buffer(double frequency, double amplitude) {
    std::vector<float> samples(frames * 2);
    for (std::size_t i = 0; i < frames; ++i) {
        const auto value = static_cast<float>(amplitude * std::sin(2 * M_PI * frequency * double(i) / 48'000));
        samples[2 * i] = samples[2 * i + 1] = value;
    }
    return samples;
}

std::string read(const std::filesystem::path& path) {
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// The media clock stands still at 100 s and the wall clock at 1,000 s: a buffer heard at
// media time `at` is heard at wall time at + 900.
struct Check {
    QTemporaryDir folder;
    std::shared_ptr<ClockBox> clock = std::make_shared<ClockBox>();
    std::unique_ptr<AudioCheck> check;

    explicit Check(bool levels = false) {
        check = std::make_unique<AudioCheck>(session, clock, std::filesystem::path(folder.path().toStdString()), levels,
                                             AudioCheck::Clocks{[] { return 100.0; }, [] { return 1'000.0; }});
    }
    std::filesystem::path file(const std::string& name) const {
        return std::filesystem::path(folder.path().toStdString()) / name;
    }
    void play(const std::vector<float>& samples, double at, float gain = 1) {
        check->played(samples.data(), frames, at, gain);
    }
    // The host's clock 2.5 s ahead of this one.
    void knowTheHostsClock() {
        std::lock_guard guard(clock->lock);
        clock->clock.add(1'000, 1'002.5, 1'000);
    }
};

TEST(AudioCheck, SilenceReportsNoToneAndNoMuteMeasurement) {
    Check nothing;
    const auto empty = nothing.check->finish("com.example.quiet");
    EXPECT_EQ(empty["buffers"], 0);
    EXPECT_EQ(empty["beepLevel"], 0.0);
    EXPECT_EQ(empty["muteToSilenceMs"], -1);

    Check silent;
    for (int i = 0; i < 50; ++i) silent.play(buffer(1'000, 0), 100 + i * 0.01);
    const auto report = silent.check->finish("com.example.quiet");
    EXPECT_EQ(report["buffers"], 50);
    EXPECT_EQ(report["beepLevel"], 0.0);
    EXPECT_EQ(report["otherLevel"], 0.0);
    EXPECT_EQ(report["muteToSilenceMs"], -1);
    EXPECT_EQ(report["app"], "com.example.quiet");
    EXPECT_EQ(report["session"], session.text());
    EXPECT_EQ(read(silent.file("audio-check-" + session.text() + ".json")), dumpJson(report));
    EXPECT_EQ(read(silent.file("audio-" + session.text() + ".csv")), "beep_host_ms\n");
    EXPECT_FALSE(std::filesystem::exists(silent.file("audio-levels-" + session.text() + ".csv")));
}

TEST(AudioCheck, TheTestToneIsMeasuredApartFromTheOtherOne) {
    Check check;
    for (int i = 0; i < 10; ++i) check.play(buffer(1'000, 0.5), 100 + i * 0.01);
    const auto report = check.check->summary();
    EXPECT_NEAR(report["beepLevel"].get<double>(), 0.5, 0.05);
    EXPECT_LT(report["otherLevel"].get<double>(), 0.05);
}

// Beeps heard 0.2 s apart are one beep; a beep before the host's clock is known leaves no line.
TEST(AudioCheck, OnsetsAreWrittenOnTheHostsClockOnceItIsKnown) {
    Check check;
    const auto beep = buffer(1'000, 0.5);
    const auto quiet = buffer(1'000, 0);
    check.play(quiet, 100);
    check.play(beep, 100.5);  // no clock yet
    check.play(quiet, 100.6);
    check.knowTheHostsClock();
    check.play(beep, 101.5);
    check.play(quiet, 101.6);
    check.play(beep, 101.7);  // too soon after the last: the same beep
    check.play(quiet, 101.8);
    check.play(beep, 102.5);
    check.check->finish("com.example.beeper");
    EXPECT_EQ(read(check.file("audio-" + session.text() + ".csv")),
              "beep_host_ms\n1004000.0\n1005000.0\n");
}

TEST(AudioCheck, AMuteIsMeasuredToTheFirstSilentBuffer) {
    Check check;
    const auto tone = buffer(1'000, 0.5);
    check.check->muted();  // at media time 100
    check.play(tone, 100.05, 1);
    check.play(tone, 100.08, 0);
    check.play(tone, 100.2, 0);
    EXPECT_NEAR(check.check->summary()["muteToSilenceMs"].get<double>(), 80, 1e-6);
    // A second mute starts anew.
    check.check->muted();
    EXPECT_EQ(check.check->summary()["muteToSilenceMs"], -1);
    check.play(tone, 100.15, 0);
    EXPECT_NEAR(check.check->summary()["muteToSilenceMs"].get<double>(), 150, 1e-6);
}

// Five seconds of a window's sound as its player renders it: a 300 ms beep every second and a
// mute at 2.05 s that the player follows from its next buffer. A path that breaks on purpose
// must spoil the figure the run between two machines judges: the beep's level (over 0.05 and
// four times the other tone's), the beeps heard on the host's clock, the mute measured.
TEST(AudioCheck, ABrokenSoundPathSpoilsItsOwnFigure) {
    struct Case {
        const char* fault;
        double frequency;   // of the beeps that reach the player
        double amplitude;
        bool muteSilences;  // whether the player renders silence once muted
        bool toneHeard;
        bool beepsHeard;
        bool muteMeasured;
    };
    const std::vector<Case> cases{
        {"nothing broken", 1'000, 0.5, true, true, true, true},
        {"the path is silent", 1'000, 0, true, false, false, true},
        {"the path garbles the beep into another tone", 3'000, 0.5, true, false, false, true},
        {"a mute that never reaches the player", 1'000, 0.5, false, true, true, false},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.fault);
        Check check;
        check.knowTheHostsClock();
        const auto beep = buffer(test.frequency, test.amplitude);
        const auto quiet = buffer(test.frequency, 0);
        bool muted = false;
        for (int i = 0; i < 500; ++i) {
            const double at = 100 + i * 0.01;
            if (i == 205) {
                check.check->muted();
                muted = true;
            }
            check.play(i % 100 < 30 ? beep : quiet, at, muted && test.muteSilences ? 0 : 1);
            // The mute lasts a second, as the run's does for two.
            if (i == 305) muted = false;
        }
        const auto report = check.check->finish("com.fenwarik.duvo.fixture");
        const double beepLevel = report["beepLevel"].get<double>();
        EXPECT_EQ(beepLevel > 0.05 && beepLevel > 4 * report["otherLevel"].get<double>(), test.toneHeard) << report;
        std::istringstream heard(read(check.file("audio-" + session.text() + ".csv")));
        std::string line;
        int beeps = -1;  // the header
        while (std::getline(heard, line)) beeps += 1;
        EXPECT_EQ(beeps >= 3, test.beepsHeard) << beeps;
        EXPECT_EQ(report["muteToSilenceMs"].get<double>() >= 0, test.muteMeasured) << report;
    }
}

// A file that takes no more lines (here a pipe nobody reads) never holds up the sound thread.
TEST(AudioCheck, TheSoundThreadNeverWaitsForTheDisk) {
    QTemporaryDir folder;
    const auto levels = std::filesystem::path(folder.path().toStdString()) / ("audio-levels-" + session.text() + ".csv");
    ASSERT_EQ(::mkfifo(levels.c_str(), 0600), 0);
    const int reader = ::open(levels.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    ::fcntl(reader, F_SETPIPE_SZ, 4096);
    auto check = std::make_unique<AudioCheck>(session, std::make_shared<ClockBox>(),
                                              std::filesystem::path(folder.path().toStdString()), true,
                                              AudioCheck::Clocks{[] { return 100.0; }, [] { return 1'000.0; }});
    const auto samples = buffer(1'000, 0.1);
    auto playing = std::async(std::launch::async, [&] {
        // Far more lines than the pipe holds.
        for (int i = 0; i < 2'000; ++i) check->played(samples.data(), frames, 100 + i * 0.01, 1);
    });
    const bool done = playing.wait_for(10s) == std::future_status::ready;
    // Drain the pipe so that the writer, and a sound thread stuck in a write, can end.
    std::atomic<bool> draining = true;
    std::thread drain([&] {
        char chunk[4096];
        while (draining) {
            if (::read(reader, chunk, sizeof chunk) <= 0) std::this_thread::sleep_for(1ms);
        }
    });
    playing.wait();
    check.reset();
    draining = false;
    drain.join();
    ::close(reader);
    EXPECT_TRUE(done) << "the sound thread waited for the levels file";
}

}  // namespace
}  // namespace duvo
