/*
 * Tests the self check's measuring tools: FrameLog, which writes rows of numbers to CSV files,
 * NetLog, which samples counters into such a file until cancelled, and FixtureProbe, which reads
 * numbers back from barcodes in a picture. The log tests write real files and read them back only
 * after the log has closed or the task was cancelled. The probe tests draw known numbers and
 * expect the same ones back, from a BGRA picture and from the luma plane of a decoded frame.
 */
#include "DuvoPlatform/SelfCheck/FixtureProbe.h"
#include "DuvoPlatform/SelfCheck/FrameLog.h"
#include "DuvoPlatform/SelfCheck/NetLog.h"
#include "DuvoKit/SelfCheck/LatencyBarcode.h"
#include "FixturePicture.h"
#include "TestSupport.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

namespace duvo {
namespace {

// Binary mode keeps the bytes as written. A file that cannot be opened gives an empty string, so a
// missing log fails the comparisons instead of throwing.
std::string contents(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

const Uuid session = *Uuid::parse("A1B2C3D4-0000-4000-8000-000000000001");

TEST(FrameLog, NamesItsFileAfterSideAndSession) {
    // Only the first eight digits of the session go into the name, in lower case.
    EXPECT_EQ(FrameLog::fileName("encoded", session), "frames-encoded-a1b2c3d4.csv");
}

TEST(FrameLog, FormatsWholeAndLargeValuesWithOneDecimalAndOthersWithFive) {
    // 1 and -1 are whole and 1500.75 is large, so they get one decimal, the last rounded to
    // 1500.8. The small fraction 2.5 gets five.
    EXPECT_EQ(FrameLog::record({1, 2.5, 1500.75, -1}), "1.0,2.50000,1500.8,-1.0\n");
    EXPECT_EQ(FrameLog::record({0.0123, -0.5, 1000}), "0.01230,-0.50000,1000.0\n");
    // A record without values still ends its line.
    EXPECT_EQ(FrameLog::record({}), "\n");
}

TEST(FrameLog, StartsWithOneHeaderAndKeepsEveryRecordWrittenBeforeItCloses) {
    test::application();
    std::filesystem::path file;
    {
        FrameLog log("host", session, "a,b");
        ASSERT_TRUE(log.file());
        file = *log.file();
        log.write({1, 2});
    }
    {
        // Same side and session, hence the same file, which is started over: the row 1.0,2.00000
        // or 1.0,2.0 of the first log must not be found in it.
        FrameLog again("host", session, "a,b");
        for (int i = 0; i < 500; ++i) again.write({double(i), 0.5});
    }
    const std::string text = contents(file);
    EXPECT_TRUE(text.starts_with("a,b\n0.0,0.50000\n1.0,0.50000\n")) << text.substr(0, 40);
    EXPECT_TRUE(text.ends_with("499.0,0.50000\n"));
    // One header and 500 records. The text is read after the log's scope has ended, so records
    // still waiting at that point have to be written by its destructor.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 501);
}

TEST(FrameLog, WithoutAFolderDropsEveryRecordQuietly) {
    // A copy, because the setenv below may invalidate the pointer from getenv.
    const std::string home = std::getenv("HOME");
    // A file where the logs folder would be: the folder cannot be made.
    const auto blocked = test::home() / "blocked";
    std::filesystem::create_directories(blocked / "Library" / "Logs");
    std::ofstream(blocked / "Library" / "Logs" / "Duvo") << "not a folder";
    setenv("HOME", blocked.c_str(), 1);
    {
        FrameLog log("host", session, "a");
        log.write({1});
    }
    setenv("HOME", home.c_str(), 1);
    // The file in the folder's place must be neither replaced nor appended to.
    EXPECT_EQ(contents(blocked / "Library" / "Logs" / "Duvo"), "not a folder");
}

// At start the measurement files of past days go; the logs, other results and today's files stay.
TEST(FrameLog, RemovesOnlyMeasurementFilesOlderThanTheAge) {
    QTemporaryDir folder;
    const std::filesystem::path root = folder.path().toStdString();
    struct File {
        const char* name;
        int hoursOld;
        bool kept;
    };
    // The ages lie close around the limit of 72 hours: 73 goes and 71 stays. The three files of
    // 500 hours stay because of their names, which leaves four to remove.
    const File files[] = {{"frames-host-a1b2c3d4.csv", 100, false}, {"frames-net-viewer-a1b2c3d4.csv", 73, false},
                          {"audio-levels-X.csv", 200, false},       {"audio-check-X.json", 80, false},
                          {"frames-encoded-b1b2c3d4.csv", 1, true}, {"frames-host-c1.csv", 71, true},
                          {"events.log", 500, true},                {"menu-check.json", 500, true},
                          {"dock-icon.png", 500, true}};
    const auto now = std::filesystem::file_time_type::clock::now();
    for (const File& file : files) {
        std::ofstream(root / file.name) << "x\n";
        std::filesystem::last_write_time(root / file.name, now - std::chrono::hours(file.hoursOld));
    }
    // Named like a measurement file and old enough to go, but a folder: only files may be removed.
    std::filesystem::create_directory(root / "frames-folder.csv");
    std::filesystem::last_write_time(root / "frames-folder.csv", now - std::chrono::hours(500));
    EXPECT_EQ(FrameLog::removeOlderThan(root, std::chrono::hours(72)), 4);
    for (const File& file : files) EXPECT_EQ(std::filesystem::exists(root / file.name), file.kept) << file.name;
    EXPECT_TRUE(std::filesystem::exists(root / "frames-folder.csv"));
    // A folder that does not exist counts as nothing removed and is not an error.
    EXPECT_EQ(FrameLog::removeOlderThan(root / "missing", std::chrono::hours(72)), 0);
}

TEST(NetLog, WritesTheWallClockAndEachCounterOrMinusOneUntilCancelled) {
    // Atomic because the sampling callback runs while this thread sleeps and polls the count.
    std::atomic<int> samples{0};
    const Uuid id = *Uuid::parse("B1B2C3D4-0000-4000-8000-000000000002");
    // "pair.missing" is asked for but absent from the map the callback returns, so its column has
    // to hold -1.
    auto task = NetLog::start("net-host", id, {"rtp.bytesSent", "pair.missing"}, [&] {
        samples += 1;
        return std::map<std::string, double>{{"rtp.bytesSent", 1234.5}};
    });
    while (samples < 3) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // Cancelling waits for the sampler's end: no sample comes after it.
    task->cancel();
    const int after = samples;
    task.reset();
    EXPECT_EQ(samples, after);

    const std::string text = contents(test::home() / "Library/Logs/Duvo/frames-net-host-b1b2c3d4.csv");
    std::istringstream lines(text);
    std::string line;
    std::getline(lines, line);
    EXPECT_EQ(line, "wall_ms,rtp.bytesSent,pair.missing");
    int rows = 0;
    while (std::getline(lines, line)) {
        rows += 1;
        // 1234.5 is not whole but large, so it has one decimal here too.
        EXPECT_TRUE(line.ends_with(",1234.5,-1.0")) << line;
        // Milliseconds since 1970 exceed this bound, while seconds, or a clock counting from the
        // start of the machine, would fall far below it.
        EXPECT_GT(std::stod(line.substr(0, line.find(','))), 1.6e12);
    }
    // One row for each sample, the last included: cancelling loses none.
    EXPECT_EQ(rows, after);
}

TEST(FixtureProbe, ReadsTheDrawTimeAtAnyPixelDensity) {
    for (int scale : {1, 2}) {
        SCOPED_TRACE(scale);
        // The value has its top bit set, so a signed 32-bit step on the way would show. The height
        // passed is 200 at both scales: it is in points, and the density has to come from the
        // picture.
        const VideoFrame frame = fixtures::fixturePicture(300, 200, 0xC0FFEE42, scale);
        EXPECT_EQ(FixtureProbe::drawnMilliseconds(frame, 200), 0xC0FFEE42u);
    }
}

TEST(FixtureProbe, AnswersNothingItCannotRead) {
    const VideoFrame frame = fixtures::fixturePicture(300, 200, 77);
    EXPECT_FALSE(FixtureProbe::drawnMilliseconds(frame, 0));
    EXPECT_FALSE(FixtureProbe::drawnMilliseconds(frame, -5));
    EXPECT_FALSE(FixtureProbe::drawnMilliseconds(VideoFrame{}, 200));
    // The window said to be twice as tall: the row falls outside the picture.
    EXPECT_FALSE(FixtureProbe::drawnMilliseconds(frame, 400));
    // Too narrow for the 34 cells.
    EXPECT_FALSE(FixtureProbe::drawnMilliseconds(VideoFrame::make(200, 200), 200));
    // No band of detail inside a small picture.
    EXPECT_FALSE(FixtureProbe::sharpness(frame, 200));
    EXPECT_TRUE(FixtureProbe::sharpness(VideoFrame::make(500, 400), 400));
}

// Draws barcode rows 1 to `rows` (carrying 100 + row) into a BGRA picture of the fixture.
VideoFrame counterPicture(int rows, int scale) {
    VideoFrame frame = fixtures::fixturePicture(300, 200, 1, scale);
    for (int row = 1; row <= rows; ++row) {
        const auto cells = LatencyBarcode::pattern(std::uint32_t(100 + row));
        for (int cell = 0; cell < LatencyBarcode::cells; ++cell) {
            // The centre is in points of a window 200 high; multiplying by scale turns it into
            // pixels.
            const Point centre = LatencyBarcode::centre(cell, row, 200);
            const std::uint8_t level = cells[std::size_t(cell)] ? 255 : 0;
            // Paints 3 points up and down and 2 to each side of the centre, both ends included. At
            // scale 2 a centre x of 10 covers pixels 16 to 24.
            for (int y = int((centre.y - 3) * scale); y <= int((centre.y + 3) * scale); ++y) {
                for (int x = int((centre.x - 2) * scale); x <= int((centre.x + 2) * scale); ++x) {
                    std::uint8_t* pixel = frame.row(y) + x * 4;
                    pixel[0] = pixel[1] = pixel[2] = level;
                }
            }
        }
    }
    return frame;
}

// The same picture as a decoded frame: its luma plane only.
YuvFrame planar(const VideoFrame& frame) {
    YuvFrame yuv = YuvFrame::make(frame.width, frame.height);
    for (int y = 0; y < frame.height; ++y) {
        // Takes the blue byte as luma, which is right for the black and white cells, where all
        // three colours are equal. The stride is used for the target because its rows may be
        // longer than the picture is wide.
        for (int x = 0; x < frame.width; ++x) yuv.planes[0][std::size_t(y) * std::size_t(yuv.strides[0]) + std::size_t(x)] = frame.row(y)[x * 4];
    }
    return yuv;
}

TEST(FixtureProbe, ReadsTheCountersFromShownAndDecodedFramesAtAnyPixelDensity) {
    for (int scale : {1, 2}) {
        SCOPED_TRACE(scale);
        const VideoFrame shown = counterPicture(3, scale);
        const FixtureProbe::Counters all{101, 102, 103};
        EXPECT_EQ(FixtureProbe::shownCounters(shown, 200), all);
        EXPECT_EQ(FixtureProbe::counters(planar(shown), 200), all);
        // Without a readable scroll row the pointer and key counters still count.
        const FixtureProbe::Counters noScroll{101, 102, 0};
        EXPECT_EQ(FixtureProbe::shownCounters(counterPicture(2, scale), 200), noScroll);
        EXPECT_EQ(FixtureProbe::counters(planar(counterPicture(2, scale)), 200), noScroll);
        // With only the first row drawn there is no key counter, and unlike the scroll counter
        // that one is required: no result at all, not a partial one.
        EXPECT_FALSE(FixtureProbe::shownCounters(counterPicture(1, scale), 200));
    }
    EXPECT_FALSE(FixtureProbe::counters(planar(counterPicture(3, 1)), 0));
    EXPECT_FALSE(FixtureProbe::counters(YuvFrame{}, 200));
}

}  // namespace
}  // namespace duvo
