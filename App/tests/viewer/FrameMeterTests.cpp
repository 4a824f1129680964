/*
 * Tests how a viewer window's frame rates and latency are measured, and two small helpers beside
 * them. A FrameMeter is told of each decoded and each presented picture and asks the test's
 * functions for the time, so rates and summaries come out as exact numbers. Latency needs two
 * things: a clock sample relating the host's clock to this one, and a picture stamped with its
 * draw time as a barcode. The summary is read back as JSON, or compared whole with a stored file.
 */
#include "App/Viewer/FrameMeter.h"

#include "App/Viewer/CapsuleSearch.h"
#include "App/Viewer/Once.h"
#include "DuvoKit/SelfCheck/LatencyBarcode.h"
#include "SelfCheckTesting.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <fstream>
#include <sstream>

namespace duvo {
namespace {

const Uuid sessionID = *Uuid::parse("0A1B2C3D-0000-4000-8000-000000000001");

// A meter on a clock the test sets; it starts at 100 s.
struct MeterFixture {
    // The meter's clock function reads this member through this, so changing it moves the meter's
    // time; a fixture must therefore not be moved or copied.
    double now = 100;
    std::shared_ptr<ClockBox> clock = std::make_shared<ClockBox>();
    FrameMeter meter;
    YuvFrame picture = YuvFrame::make(64, 32);

    explicit MeterFixture(WindowInfo window = WindowInfo(1, "Notes", "com.example.notes", "Shopping", 64, 32))
        : meter(std::move(window), clock, nullptr, [this] { return now; }, [] { return 1.7e9; }) {}

    // The clock is set first, because the meter takes the time of a frame at the call. Decoding
    // and presenting fall on the same instant here.
    void frameAt(double time, bool presented = true) {
        now = time;
        meter.frame(picture);
        if (presented) meter.presented();
    }
};

std::string golden(const std::string& name) {
    std::ifstream file(std::string(DUVO_TEST_DATA) + "/" + name);
    std::stringstream text;
    text << file.rdbuf();
    // Trailing newlines are stripped below, since the summary has none. A file that cannot be
    // opened reads as an empty string and fails the comparison.
    std::string read = text.str();
    while (!read.empty() && read.back() == '\n') read.pop_back();
    return read;
}

TEST(FrameMeter, SummaryMatchesTheGoldenFile) {
    MeterFixture fixture;
    // Frames from 0.5 s after the start, eight a second for 3 s; the last is not presented.
    for (int index = 0; index < 25; ++index) fixture.frameAt(100.5 + index * 0.125, index < 24);
    MediaStatistics statistics;
    statistics.codec = "H264";
    statistics.implementation = "libavcodec";
    statistics.width = 64;
    statistics.height = 32;
    statistics.decodeTime = 1.5;
    fixture.clock->clock.add(10, 12, 10.25);
    EXPECT_EQ(fixture.meter.summary(sessionID, statistics, nullptr), golden("meter-summary.json"));
}

TEST(FrameMeter, TotalsCoverTheWholeSessionAfterTrimming) {
    MeterFixture fixture;
    const int frames = 40'000;
    for (int index = 0; index < frames; ++index) fixture.frameAt(101 + index / 60.0);
    auto summary = nlohmann::json::parse(fixture.meter.summary(sessionID, {}, nullptr));
    EXPECT_EQ(summary["frames"], frames);
    EXPECT_EQ(summary["presentedFrames"], frames);
    EXPECT_DOUBLE_EQ(summary["firstFrameAfter"].get<double>(), 1);
    // The rate counts intervals, not frames: 39,999 / 60 is 666.65 s. The list per second has 666
    // entries, as the unfinished last second is left out.
    double span = (frames - 1) / 60.0;
    EXPECT_NEAR(summary["framesPerSecond"].get<double>(), 60, 1e-9);
    auto perSecond = summary["framesPerSecondDecodedShown"];
    ASSERT_EQ(perSecond.size(), std::size_t(span));
    EXPECT_EQ(perSecond[0], nlohmann::json::array({60, 60}));
    EXPECT_EQ(perSecond[perSecond.size() - 1], nlohmann::json::array({60, 60}));
    EXPECT_EQ(summary["replacedInMailbox"], -1);
    // No clock sample was added, so the round trip is reported as a negative marker rather than as
    // a time.
    EXPECT_EQ(summary["clockRoundTrip"], -1000.0);
}

TEST(FrameMeter, ShortSessionsAndRecentRates) {
    MeterFixture fixture;
    // Without any frame the rate is 0, not a division by an empty span.
    EXPECT_EQ(nlohmann::json::parse(fixture.meter.summary(sessionID, {}, nullptr))["framesPerSecond"], 0.0);
    fixture.frameAt(101);
    fixture.frameAt(101.5);
    auto summary = nlohmann::json::parse(fixture.meter.summary(sessionID, {}, nullptr));
    EXPECT_TRUE(summary["framesPerSecondDecodedShown"].empty());
    // Two frames are one interval of 0.5 s, hence 2 a second, while the list per second stays
    // empty because no full second has passed.
    EXPECT_DOUBLE_EQ(summary["framesPerSecond"].get<double>(), 2);
    EXPECT_EQ(summary["latencyAfter"], (nlohmann::json{{"count", 0}, {"p50", -1}, {"p95", -1}}));
    // Both frames lie within the last second, at 0.6 s and 0.1 s ago, so each rate is 2.
    fixture.now = 101.6;
    auto rates = fixture.meter.recentFramesPerSecond();
    EXPECT_EQ(rates.decoded, 2);
    EXPECT_EQ(rates.presented, 2);
    EXPECT_FALSE(fixture.meter.recentLatency());
}

TEST(FrameMeter, AWindowWidthOfZeroDoesNotBreakTheFixtureScale) {
    // The fixture's bundle ID turns on the barcode reading, whose scale depends on the window's
    // width; with a width of 0 the frame still has to be counted.
    MeterFixture fixture(WindowInfo(1, "Fixture", FrameMeter::fixtureBundleID, "Fixture", 0, 0));
    fixture.clock->clock.add(10, 10, 10.001);
    fixture.frameAt(101);  // no barcode in the picture: counted, not measured
    auto summary = nlohmann::json::parse(fixture.meter.summary(sessionID, {}, nullptr));
    EXPECT_EQ(summary["frames"], 1);
    EXPECT_EQ(summary["latencyFirst2s"]["count"], 0);
}

// A fixture picture of `width` × `height` whose draw-time row holds `drawn`.
YuvFrame fixturePicture(int width, int height, std::uint32_t drawn) {
    YuvFrame picture = YuvFrame::make(width, height);
    test::stampBarcode(picture, 0, drawn);
    return picture;
}

// The fixture's draw time is read at the bottom of each picture, also after the window was
// made taller or shorter than it opened.
TEST(FrameMeter, MeasuresTheFixturesLatencyAfterAResize) {
    double now = 100;
    auto clock = std::make_shared<ClockBox>();
    clock->clock.add(10, 10, 10);  // the host's clock is this one's
    std::vector<std::uint32_t> logged;
    FrameMeter meter(WindowInfo(1, "Fixture", FrameMeter::fixtureBundleID, "Fixture", 400, 300), clock,
                     [&](std::uint32_t drawn, double, double) { logged.push_back(drawn); }, [&] { return now; },
                     [] { return 1.7e9; });
    // Draw times are wall-clock milliseconds kept to 32 bits: 1.7e12 modulo 2^32 is 3487918080.
    // Stamping 25 less means a picture drawn 25 ms ago.
    const auto hostNow = static_cast<std::uint32_t>(std::fmod(1.7e9 * 1000, 4294967296.0));
    // The meter was told of a 400 × 300 window and is never told of the change, so it must find
    // the barcode from the picture's own size.
    const std::pair<int, int> sizes[] = {{400, 300}, {400, 500}, {600, 200}};
    for (const auto& [width, height] : sizes) {
        SCOPED_TRACE(testing::Message() << width << "×" << height);
        const std::size_t before = logged.size();
        meter.frame(fixturePicture(width, height, hostNow - 25));
        ASSERT_EQ(logged.size(), before + 1);
        EXPECT_EQ(logged.back(), hostNow - 25);
    }
}

// Pictures whose draw-time row the host never redraws (a frozen capture) read as older and
// older, and past 10 s as no measure at all: the latency the window reports cannot stay low.
TEST(FrameMeter, APictureWhoseDrawTimeIsNeverRedrawnReadsAsEverOlder) {
    struct Case {
        const char* path;
        bool redrawn;
        double p50After2s;  // the median of the last second
        bool measuredAfter12s;
    };
    // A stamp that stays the same ages with the clock. In the last of the 2 s its latency grows
    // from 1025 to 2025 ms, with the median at 1525; redrawn each time, it stays at 25.
    for (const Case& test : {Case{"drawn afresh", true, 25, true}, Case{"never redrawn", false, 1525, false}}) {
        SCOPED_TRACE(test.path);
        double now = 100;
        auto clock = std::make_shared<ClockBox>();
        clock->clock.add(10, 10, 10);  // the host's clock is this one's
        double wall = 1.7e9;
        FrameMeter meter(WindowInfo(1, "Fixture", FrameMeter::fixtureBundleID, "Fixture", 400, 300), clock, nullptr,
                         [&] { return now; }, [&] { return wall; });
        const auto drawnAt = [&] { return static_cast<std::uint32_t>(std::fmod(wall * 1000 - 25, 4294967296.0)); };
        YuvFrame picture = fixturePicture(400, 300, drawnAt());
        auto runFor = [&](double seconds) {
            for (double t = 0; t < seconds; t += 0.05) {
                // Both clocks move together. Moving only one would change the time that the
                // latency is measured against and spoil the expected values.
                now += 0.05;
                wall += 0.05;
                if (test.redrawn) test::stampBarcode(picture, 0, drawnAt());
                meter.frame(picture);
            }
        };
        runFor(2);
        const auto latency = meter.recentLatency();
        ASSERT_TRUE(latency);
        EXPECT_NEAR(latency->p50, test.p50After2s, 30);
        // After 12 s in all, each stamp read during the last second is more than 10 s old, so the
        // frozen picture leaves nothing to report.
        runFor(10);
        EXPECT_EQ(meter.recentLatency().has_value(), test.measuredAfter12s);
    }
}

TEST(Once, LetsOnlyTheFirstCallerThrough) {
    Once once;
    EXPECT_TRUE(once.first());
    EXPECT_FALSE(once.first());
    EXPECT_FALSE(once.first());
}

TEST(CapsuleSearch, SearchesThirtyFramesPerSizeAndConvertsOnlyThose) {
    CapsuleSearch search(64);
    int conversions = 0;
    auto bgra = [&](const YuvFrame& picture) {
        // Counting inside the conversion shows whether a picture was searched at all, since look()
        // returns false both for a fruitless search and for one it no longer makes.
        conversions += 1;
        return VideoFrame::make(picture.width, picture.height);
    };
    YuvFrame small = YuvFrame::make(64, 32);
    for (int frame = 0; frame < 40; ++frame) EXPECT_FALSE(search.look(small, bgra));
    EXPECT_EQ(conversions, CapsuleSearch::triesPerSize);
    YuvFrame larger = YuvFrame::make(128, 64);
    // A new size starts a new allowance: all five of these are converted, although the 30 tries
    // for the first size are used up.
    for (int frame = 0; frame < 5; ++frame) search.look(larger, bgra);
    EXPECT_EQ(conversions, CapsuleSearch::triesPerSize + 5);
}

}  // namespace
}  // namespace duvo
