/*
 * Checks the diagnostics panel from raw counters to drawn items. SessionStatistics turns
 * successive MediaStatistics reports into one DiagnosticsSample per pass by comparing each report
 * with the one before, so the order of the sample calls matters. DiagnosticsHistory keeps the
 * samples oldest first, DiagnosticsModel holds the history and signals changes, and
 * DiagnosticsView::panel turns it into graphs, rows and a caption. The last two tests load the QML
 * panel against a live model and look up its items by name. EventLog's observer and the shared
 * Theme are process-wide, so the tests that change them put them back.
 */
#include "App/Viewer/DiagnosticsModel.h"
#include "App/Viewer/DiagnosticsView.h"
#include "App/Viewer/SessionStatistics.h"
#include "App/Viewer/Theme.h"
#include "DuvoPlatform/Support/EventLog.h"

#include "TestSupport.h"
#include "ViewsFixture.h"

#include <QDir>
#include <QImage>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace duvo {
namespace {

using test::item;
using test::items;

// NaN compares unequal even to itself, so the tests look for what replaces it, a dash or zero, and
// not for the value.
constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double infinity = std::numeric_limits<double>::infinity();
// The placeholder the panel and the model show for a figure that has no value yet.
const std::string dash = "\u2014";

// Only the bit rate and the latency vary between tests. The frame rates have fractions on purpose,
// so that the text shows how they are shortened, and host, here, jitterBuffer, decode and
// soundBuffer are left untouched for tests that need them.
DiagnosticsSample sampleWith(double megabits, std::optional<double> latency = std::nullopt) {
    DiagnosticsSample sample;
    sample.megabits = megabits;
    sample.decodedFPS = 59.9;
    sample.shownFPS = 30.2;
    sample.latency = latency;
    sample.roundTrip = 4;
    sample.packetsLost = 3;
    return sample;
}

// Adds in the order given, so the last sample in the list is the newest, the one whose figures the
// panel shows.
DiagnosticsHistory historyOf(std::vector<DiagnosticsSample> samples) {
    DiagnosticsHistory history;
    for (const auto& sample : samples) history.add(sample);
    return history;
}

std::vector<std::string> labels(const DiagnosticsView::Panel& panel) {
    std::vector<std::string> found;
    for (const auto& row : panel.rows) found.push_back(row.label);
    return found;
}

// The codec signals only on a real change, while the history signals on every write, equal or not.
// The history holds at most 60 samples.
TEST(DiagnosticsModel, NotifiesAsTheSessionWritesIt) {
    DiagnosticsModel model;
    EXPECT_EQ(model.app(), "");
    EXPECT_EQ(model.host(), "");
    EXPECT_EQ(model.codec(), dash);
    EXPECT_EQ(model.resolution(), dash);
    EXPECT_TRUE(model.history().samples.empty());

    // The spies count from here on, so they must exist before the first write.
    QSignalSpy codec(&model, &DiagnosticsModel::codecChanged);
    QSignalSpy history(&model, &DiagnosticsModel::historyChanged);
    model.setCodec("H264");
    model.setCodec("H264");
    EXPECT_EQ(codec.count(), 1);
    model.setCodec("VP8");
    EXPECT_EQ(codec.count(), 2);

    // Writing back the very same history still signals once, which is why the counts below are one
    // ahead of the number of samples added.
    model.setHistory(model.history());
    EXPECT_EQ(history.count(), 1);
    for (int second = 0; second < 60; ++second) model.modifyHistory([&](DiagnosticsHistory& h) { h.add(sampleWith(second)); });
    EXPECT_EQ(history.count(), 61);
    // The 61st sample pushes out the oldest one, with 0 megabits, so the front is now the sample
    // with 1.
    model.modifyHistory([&](DiagnosticsHistory& h) { h.add(sampleWith(60)); });
    EXPECT_EQ(history.count(), 62);
    ASSERT_EQ(model.history().samples.size(), 60u);
    EXPECT_EQ(model.history().samples.front().megabits, 1);
}

TEST(DiagnosticsView, EmptyHistory) {
    const auto panel = DiagnosticsView::panel({}, dash, dash);
    ASSERT_EQ(panel.graphs.size(), 3u);
    EXPECT_EQ(panel.graphs[2].title, "Network round trip");
    std::vector<std::string> scales;
    for (const auto& graph : panel.graphs) {
        EXPECT_EQ(graph.value, dash) << graph.title;
        scales.push_back(graph.scaleLabel);
        // Without samples there are no points to join, so no line is drawn.
        for (const auto& line : graph.series) EXPECT_TRUE(DiagnosticsView::sparkline(line, graph.top, {0, 0, 288, 44}).empty());
    }
    // These are the smallest scales: with nothing to measure each graph keeps its own minimum top
    // and does not shrink to zero.
    EXPECT_EQ(scales, (std::vector<std::string>{"5", "90", "25"}));
    // Sound buffer has no row here: it is listed only once a sample carries that figure.
    EXPECT_EQ(labels(panel), (std::vector<std::string>{"Other Mac", "This Mac", "Codec", "Size", "Jitter buffer", "Decoding",
                                                       "Packets lost"}));
    for (const auto& row : panel.rows) EXPECT_EQ(row.value, dash) << row.label;
    EXPECT_TRUE(panel.caption.starts_with("Other Mac: from its screen to sent."));
}

TEST(DiagnosticsView, ScalesAndValues) {
    // The largest value, 12.3, lifts the top from 5 to 15, while the text takes the newest sample.
    // From 12.3 the decimals are dropped, giving 12; the 3 below keeps one and reads 3.0.
    auto panel = DiagnosticsView::panel(historyOf({sampleWith(2), sampleWith(12.3)}), "H264", "1280\u00D7720");
    EXPECT_EQ(panel.graphs[0].top, 15);
    EXPECT_EQ(panel.graphs[0].scaleLabel, "15");
    EXPECT_EQ(panel.graphs[0].value, "12 Mbit/s");
    // Frame rates are cut, not rounded: 59.9 reads 59.
    EXPECT_EQ(panel.graphs[1].value, "59 decoded \u00B7 30 shown");
    panel = DiagnosticsView::panel(historyOf({sampleWith(3)}), "H264", "1280\u00D7720");
    EXPECT_EQ(panel.graphs[0].scaleLabel, "5");
    EXPECT_EQ(panel.graphs[0].value, "3.0 Mbit/s");
}

// A latency in the newest sample switches the third graph, the rows and the caption; a later sample without it switches back.
TEST(DiagnosticsView, LatencySwitchesGraphRowsAndCaption) {
    auto history = historyOf({sampleWith(1), sampleWith(1, 30)});
    auto panel = DiagnosticsView::panel(history, "H264", "—");
    EXPECT_EQ(panel.graphs[2].title, "Latency");
    // The top stays at 50 or more although the only latency is 30.
    EXPECT_GE(panel.graphs[2].top, 50);
    EXPECT_EQ(panel.graphs[2].value, "30 ms");
    // With a latency the third graph no longer shows the round trip, so it moves into the rows, at
    // the index the jitter buffer had.
    EXPECT_EQ(labels(panel)[4], "Network round trip");
    EXPECT_EQ(panel.caption, "Latency from the other Mac\u2019s screen to decoded here, read from the test pattern.");
    history.add(sampleWith(1));
    panel = DiagnosticsView::panel(history, "H264", "—");
    EXPECT_EQ(panel.graphs[2].title, "Network round trip");
    EXPECT_EQ(labels(panel)[4], "Jitter buffer");
    EXPECT_TRUE(panel.caption.starts_with("Other Mac"));
}

TEST(DiagnosticsView, FiguresThatAreNotFiniteShowADash) {
    auto sample = sampleWith(nan, infinity);
    sample.decodedFPS = infinity;
    sample.shownFPS = nan;
    // A value that is present but not finite still earns its row; only the text falls back to a
    // dash.
    sample.soundBuffer = -infinity;
    // Two samples are given because a single value makes no line, and the points are checked
    // below.
    const auto panel = DiagnosticsView::panel(historyOf({sample, sample}), "H264", "—");
    EXPECT_EQ(panel.graphs[0].value, dash);
    EXPECT_EQ(panel.graphs[1].value, dash);
    EXPECT_EQ(panel.graphs[2].value, dash);
    EXPECT_EQ(panel.rows.back().label, "Sound buffer");
    EXPECT_EQ(panel.rows.back().value, dash);
    EXPECT_EQ(DiagnosticsView::scaleLabel(infinity), dash);
    for (const auto& graph : panel.graphs) {
        for (const auto& line : graph.series) {
            for (const auto& point : DiagnosticsView::sparkline(line, graph.top, {0, 0, 288, 44})) {
                EXPECT_TRUE(std::isfinite(point.y()));
                // The line keeps 2 points clear of the edges, so in a box 44 high each y lies
                // between 2 and 42.
                EXPECT_GE(point.y(), 2);
                EXPECT_LE(point.y(), 42);
            }
        }
    }
}

TEST(DiagnosticsView, SparklineSpansTheBoxFromTheRight) {
    // A width of 295 gives 59 gaps of exactly 5 between 60 samples, which keeps the expected
    // positions whole.
    const QRectF box(0, 0, 295, 44);
    // One value cannot form a line, and a top of zero leaves nothing to scale by; both give no
    // points.
    EXPECT_TRUE(DiagnosticsView::sparkline({1}, 5, box).empty());
    EXPECT_TRUE(DiagnosticsView::sparkline({1, 2}, 0, box).empty());
    const auto full = DiagnosticsView::sparkline(std::vector<double>(60, 0), 5, box);
    ASSERT_EQ(full.size(), 60u);
    EXPECT_NEAR(full.front().x(), 0, 1e-9);
    EXPECT_NEAR(full.back().x(), 295, 1e-9);
    EXPECT_NEAR(full.front().y(), 42, 1e-9);
    const auto half = DiagnosticsView::sparkline(std::vector<double>(30, 9), 5, box);
    // The newest sample sits on the right edge and the step stays 5 however few samples there are:
    // 30 samples have 29 gaps, so the first is at 295 - 145 = 150.
    EXPECT_NEAR(half.front().x(), 295 - 5 * 29, 1e-9);
    EXPECT_NEAR(half.back().x(), 295, 1e-9);
    // Above the top is drawn at the top, 2 points inside the box.
    EXPECT_NEAR(half.front().y(), 2, 1e-9);
}

// Fills the counters alone; all other statistics keep their defaults.
MediaStatistics report(std::map<std::string, double> counters) {
    MediaStatistics stats;
    stats.counters = std::move(counters);
    return stats;
}

TEST(SessionStatistics, PerSecondFigures) {
    SessionStatistics figures("6f9619ff");
    const FrameMeter::Rates rates{60, 59};
    // The first pass has no earlier report to compare with, so the 5e6 bytes already received
    // count as no rate and decode has no figure.
    auto first = figures.sample(report({{"rtp.bytesReceived", 5e6}, {"rtp.framesDecoded", 100}, {"rtp.totalDecodeTime", 0.4}}),
                                rates, std::nullopt, std::nullopt, 1, std::nullopt);
    EXPECT_EQ(first.megabits, 0);
    EXPECT_FALSE(first.decode);
    EXPECT_FALSE(first.here);
    EXPECT_FALSE(first.jitterBuffer);
    EXPECT_EQ(first.decodedFPS, 60);

    auto second = figures.sample(report({{"rtp.bytesReceived", 6.5e6}, {"rtp.framesDecoded", 160}, {"rtp.totalDecodeTime", 0.7},
                                         {"rtp.jitterBufferDelay", 9}, {"rtp.jitterBufferEmittedCount", 60}, {"rtp.packetsLost", 7}}),
                                 rates, std::nullopt, std::pair{2.0, 3.0}, 2, 0.04);
    // The bytes grew by 1.5e6 in one second: times 8 is 12e6 bits, or 12 Mbit/s.
    EXPECT_DOUBLE_EQ(second.megabits, 12);
    // Decode time grew by 0.3 s over 60 frames, which is 5 ms a frame.
    EXPECT_NEAR(*second.decode, 5, 1e-9);
    // The jitter-buffer counters are new in this pass: no growth yet, so no figure.
    EXPECT_FALSE(second.jitterBuffer);
    EXPECT_EQ(second.packetsLost, 7);
    // The host figure is the sum of the pair, 2 + 3. The sound buffer arrives in seconds and is
    // stored in milliseconds, so 0.04 becomes 40.
    EXPECT_EQ(second.host, 5);
    EXPECT_DOUBLE_EQ(*second.soundBuffer, 40);

    // Counters going backwards (a restarted stream) grow by nothing.
    auto third = figures.sample(report({{"rtp.bytesReceived", 1e6}, {"rtp.framesDecoded", 10}, {"rtp.jitterBufferDelay", 10},
                                        {"rtp.jitterBufferEmittedCount", 80}, {"rtp.packetsLost", nan}}),
                                rates, std::nullopt, std::nullopt, 3, 0);
    EXPECT_EQ(third.megabits, 0);
    EXPECT_FALSE(third.decode);
    // Both jitter-buffer counters now have a previous value: the delay grew by 1 s over 20
    // emitted, which is 50 ms each.
    EXPECT_NEAR(*third.jitterBuffer, 50, 1e-9);
    // A lost-packet counter that is NaN counts as 0, and a sound buffer of 0 is treated as no
    // figure.
    EXPECT_EQ(third.packetsLost, 0);
    EXPECT_FALSE(third.soundBuffer);

    // A counter that was missing in the previous pass has no growth yet: its whole total is not
    // one second's worth.
    auto fourth = figures.sample(report({{"rtp.framesDecoded", 70}}), rates, std::nullopt, std::nullopt, 4, std::nullopt);
    EXPECT_EQ(fourth.megabits, 0);
    // The byte counter is back, but the fourth pass lacked it, so this pass only sets the base for
    // the next.
    auto fifth = figures.sample(report({{"rtp.bytesReceived", 3e6}, {"rtp.framesDecoded", 130}}), rates, std::nullopt,
                                std::nullopt, 5, std::nullopt);
    EXPECT_EQ(fifth.megabits, 0);
    auto sixth = figures.sample(report({{"rtp.bytesReceived", 4e6}, {"rtp.framesDecoded", 190}}), rates, std::nullopt,
                                std::nullopt, 6, std::nullopt);
    // From 3e6 to 4e6 bytes is 1e6 bytes, or 8 Mbit.
    EXPECT_DOUBLE_EQ(sixth.megabits, 8);
}

TEST(SessionStatistics, TextsAndLogLines) {
    MediaStatistics stats;
    EXPECT_EQ(SessionStatistics::codec(stats), dash);
    EXPECT_EQ(SessionStatistics::resolution(stats), dash);
    // Absent texts print as a plain hyphen in the log line, not as the long dash of the panel.
    EXPECT_EQ(SessionStatistics::line({0, 0}, stats, std::nullopt),
              "decoded 0 fps, shown 0 fps, - - 0\u00D70, jitter buffer -, decode -, processing -");
    stats.codec = "H264";
    stats.implementation = "avdec_h264";
    stats.width = 1280;
    stats.height = 720;
    stats.jitterBuffer = 21.6;
    // 2.25 lies exactly between 2.2 and 2.3 and is held exactly in binary; the expected 2.2 relies
    // on ties going to the even digit.
    stats.decodeTime = 2.25;
    stats.processingDelay = 8.04;
    stats.roundTrip = 1.5;
    EXPECT_EQ(SessionStatistics::codec(stats), "H264 \u00B7 avdec_h264");
    EXPECT_EQ(SessionStatistics::resolution(stats), "1280\u00D7720");
    EXPECT_EQ(SessionStatistics::line({60, 59}, stats, FrameMeter::Latency{31.4, 48.6}),
              "decoded 60 fps, shown 59 fps, H264 avdec_h264 1280\u00D7720, jitter buffer 22 ms, decode 2.2 ms, "
              "processing 8.0 ms, latency p50 31 ms, p95 49 ms");

    std::vector<std::string> lines;
    // The observer writes into the local lines by reference, so it must be cleared before this
    // test returns.
    EventLog::setObserver([&](std::string_view, std::string_view message) { lines.emplace_back(message); });
    SessionStatistics figures("6f9619ff");
    figures.sample(stats, {60, 59}, std::nullopt, std::nullopt, 1, std::nullopt);
    // Only this pass carries a latency, so two passes yield one log line. The other Mac's part is
    // 2.0 + 1.5 = 3.5, the round trip comes from the statistics, and here prints as -1.0, with no
    // counters in either report to derive it from.
    figures.sample(stats, {60, 59}, 31.4, std::pair{2.0, 1.5}, 2, std::nullopt);
    EventLog::setObserver({});
    EXPECT_EQ(lines, std::vector<std::string>{
                         "session 6f9619ff: latency measured 31 ms; parts: other Mac 3.5, round trip 1.5, here -1.0 ms"});
}

// The sound part of the log line: none without a player or while nothing played and nothing
// went wrong; else every figure, durations in milliseconds.
TEST(SessionStatistics, SoundPartOfTheLogLine) {
    using Sound = SessionStatistics::Sound;
    // The values follow the field order: target, buffer, late, missing frames, faster, slower,
    // then median, p99 and maximum spread. Durations are in seconds and are rounded, so 0.0424
    // prints as 42 and 0.0189 as 19.
    const Sound playing{0.06, 0.0424, 2, 480, 3, 1, 0.0051, 0.0189, 0.0302};
    // A target alone is a setting, not a sign of playing, so it must not bring out the sound part.
    Sound quiet;
    quiet.target = 0.06;
    // One late arrival is enough to print the whole part, even with every other figure at zero.
    Sound late = quiet;
    late.late = 1;
    const std::string full = "; sound: buffer 42 ms (target 60), late 2, missing frames 480, buffers played faster 3, slower 1; "
                             "network delay spread median 5, p99 19, max 30 ms";
    const std::vector<std::pair<std::optional<Sound>, std::string>> cases = {
        {std::nullopt, ""},
        {quiet, ""},
        {late, "; sound: buffer 0 ms (target 60), late 1, missing frames 0, buffers played faster 0, slower 0; "
               "network delay spread median 0, p99 0, max 0 ms"},
        {playing, full},
    };
    for (const auto& [sound, expected] : cases) EXPECT_EQ(SessionStatistics::soundLine(sound), expected);
    EXPECT_EQ(SessionStatistics::line({60, 60}, MediaStatistics(), std::nullopt, playing),
              "decoded 60 fps, shown 60 fps, - - 0\u00D70, jitter buffer -, decode -, processing -" + full);
}

// The panel: 320 wide, graph boxes 44 high, the figures of the model; light and dark pictures.
TEST(DiagnosticsPanel, DrawsTheModel) {
    DiagnosticsModel model;
    model.setApp("Writer \u2014 <b>Notes</b>");
    model.setHost("Studio");
    // The view reads the model through a plain pointer, so the model is declared first and
    // outlives the view.
    auto shown = test::show(QStringLiteral("qrc:/duvo/app/DiagnosticsView.qml"), {{"model", QVariant::fromValue<QObject*>(&model)}});
    ASSERT_TRUE(shown.view);
    EXPECT_EQ(shown.window->width(), 320);
    EXPECT_EQ(items(shown.view, "graphBox").size(), 3u);
    for (auto* box : items(shown.view, "graphBox")) EXPECT_EQ(box->height(), 44);
    EXPECT_EQ(item(shown.view, "windowLine")->property("text").toString(), QString::fromUtf8("Writer \u2014 <b>Notes</b>"));
    // 0 is Qt's plain text format: a window title containing tags is shown letter by letter and
    // not rendered as markup.
    EXPECT_EQ(item(shown.view, "windowLine")->property("textFormat").toInt(), 0);
    EXPECT_EQ(item(shown.view, "hostLine")->property("text").toString(), "from Studio");
    std::vector<QString> scales;
    for (auto* label : items(shown.view, "scaleLabel")) scales.push_back(label->property("text").toString());
    EXPECT_EQ(scales, (std::vector<QString>{"5", "90", "25"}));
    EXPECT_EQ(test::items(shown.view, "figureRow").size(), 7u);

    DiagnosticsHistory history;
    for (int second = 0; second < 60; ++second) {
        // The bit rate swings between 2 and 10 and the latency between 22 and 34, which gives the
        // saved pictures lines with some shape.
        auto sample = sampleWith(6 + 4 * std::sin(second / 6.0), 28 + 6 * std::cos(second / 4.0));
        sample.host = 9;
        sample.here = 14;
        sample.jitterBuffer = 18;
        sample.decode = 2.4;
        sample.soundBuffer = 40;
        history.add(sample);
    }
    model.setApp("Writer \u2014 Notes");
    model.setCodec("H264 \u00B7 avdec_h264");
    model.setResolution("1280\u00D7720");
    model.setHistory(history);
    test::settle();
    // The seven basic rows, plus the round trip because there is a latency, plus the sound buffer.
    EXPECT_EQ(test::items(shown.view, "figureRow").size(), 9u);
    EXPECT_EQ(item(shown.view, "caption")->property("text").toString(),
              QString::fromUtf8("Latency from the other Mac\u2019s screen to decoded here, read from the test pattern."));

    QTemporaryDir temporary;
    const QString folder = test::pictureFolder(temporary.path());
    for (bool dark : {false, true}) {
        // The theme is shared by the whole process. The window is given time to repaint before it
        // is grabbed, and light is set again after the loop.
        Theme::shared().setDark(dark);
        test::settle();
        const QImage image = shown.window->grabWindow();
        ASSERT_FALSE(image.isNull());
        ASSERT_TRUE(image.save(folder + "/diagnostics" + (dark ? "-dark" : "-light") + ".png"));
    }
    Theme::shared().setDark(false);
}

// A new sample changes the panel in place: the graphs, their lines and the figures stay the
// same items, the lines move on, and only a figure that appears or goes is made or removed.
TEST(DiagnosticsPanel, NewSamplesChangeThePanelInPlace) {
    DiagnosticsModel model;
    DiagnosticsHistory history;
    for (int second = 0; second < 60; ++second) history.add(sampleWith(4 + second % 3));
    model.setHistory(history);
    auto shown = test::show(QStringLiteral("qrc:/duvo/app/DiagnosticsView.qml"), {{"model", QVariant::fromValue<QObject*>(&model)}});
    ASSERT_TRUE(shown.view);
    // These item pointers are kept to compare identity later: a panel that rebuilt its items would
    // return different ones.
    const auto boxes = items(shown.view, "graphBox");
    const auto lines = items(shown.view, "sparkline");
    const auto rows = items(shown.view, "figureRow");
    ASSERT_EQ(boxes.size(), 3u);
    ASSERT_EQ(rows.size(), 7u);
    // Keeps the points as they were before the next sample. The history is already full at 60, so
    // a new sample shifts the line and does not lengthen it.
    const QVariant receivedLine = lines[0]->property("points");
    ASSERT_EQ(receivedLine.toList().size(), 60);
    const QString before = items(shown.view, "graphValue")[0]->property("text").toString();

    auto sample = sampleWith(9.5);
    // Other Mac has had no figure so far; this one changes the first row's text while the row item
    // stays the same.
    sample.host = 6;
    model.modifyHistory([&](DiagnosticsHistory& h) { h.add(sample); });
    test::settle();
    EXPECT_EQ(items(shown.view, "graphBox"), boxes);
    EXPECT_EQ(items(shown.view, "sparkline"), lines);
    EXPECT_NE(lines[0]->property("points"), receivedLine);
    EXPECT_EQ(items(shown.view, "figureRow"), rows);
    EXPECT_NE(items(shown.view, "graphValue")[0]->property("text").toString(), before);
    EXPECT_EQ(items(shown.view, "figureValue")[0]->property("text").toString(), "6 ms");

    // A latency switches the third graph in place and adds one figure row.
    model.modifyHistory([&](DiagnosticsHistory& h) { h.add(sampleWith(9.5, 30)); });
    test::settle();
    EXPECT_EQ(items(shown.view, "graphBox"), boxes);
    EXPECT_EQ(items(shown.view, "graphTitle")[2]->property("text").toString(), "Latency");
    const auto withLatency = items(shown.view, "figureRow");
    ASSERT_EQ(withLatency.size(), 8u);
    EXPECT_EQ(withLatency[0], rows[0]);
    // The round trip is inserted at index 4, so every later row moves down by one: Decoding goes
    // from 5 to 6 and must still be the same item.
    EXPECT_EQ(withLatency[6], rows[5]);
}

}  // namespace
}  // namespace duvo
