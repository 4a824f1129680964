/*
 * Checks how a WebRTC statistics report becomes the figures and counters of MediaStatistics. A
 * report comes either from a recorded webrtcbin reply, parsed and then supplemented with the
 * codec's own counters, or from entries written by hand to reach one rule at a time. Constructing
 * MediaStatistics from the report does the reading, so whatever a test adds to the report goes in
 * first. Times enter in seconds and come out as milliseconds, often averaged per frame or packet,
 * while the counters map keeps plain numbers under "rtp.", "remote." and "pair." prefixes. A
 * figure that cannot be worked out stays an empty optional.
 */
#include "DuvoKit/Core/Json.h"
#include "DuvoPlatform/Media/MediaStatistics.h"
#include "DuvoPlatform/Media/StatisticsReport.h"

#include <gtest/gtest.h>
#include <gst/gst.h>
#define GST_USE_UNSTABLE_API
#include <gst/webrtc/webrtc.h>

#include <fstream>
#include <sstream>

namespace duvo {
namespace {

// A get-stats reply recorded from two webrtcbins sending H.264 to each other over loopback.
StatisticsReport recorded(const std::string& side) {
    // GStreamer must be initialised before its types and parser are used; later calls in the same
    // process return at once.
    gst_init(nullptr, nullptr);
    g_type_ensure(GST_TYPE_WEBRTC_STATS_TYPE);  // the reply names its entry types by this enumeration
    // The side completes the file name: "host" reads webrtcbin-stats-host.txt. A file that does
    // not open leaves the text empty, which parses to no structure and fails the check below.
    std::ifstream file(std::string(DUVO_TEST_DATA) + "/webrtcbin-stats-" + side + ".txt");
    std::stringstream text;
    text << file.rdbuf();
    std::string line = text.str();
    while (!line.empty() && line.back() == '\n') line.pop_back();
    GstStructure* reply = gst_structure_from_string(line.c_str(), nullptr);
    EXPECT_NE(reply, nullptr);
    // The parsed structure belongs to this function, so the report is built from it before it is
    // freed.
    auto report = StatisticsReport::fromWebRtcBin(reply);
    if (reply) gst_structure_free(reply);
    return report;
}

TEST(MediaStatistics, HostFiguresFromARecordedReplyAndOwnCounters) {
    auto report = recorded("host");
    // Supplementing fills in what the reply lacks and overrides nothing it has: the 1 given for
    // bytesSent loses to the recorded 27906.
    report.supplement({{"framesEncoded", 300},
                       {"keyFramesEncoded", 2},
                       {"totalEncodeTime", 1.5},
                       {"frameWidth", 640},
                       {"frameHeight", 360},
                       {"encoderImplementation", "Duvo x264 low latency"},
                       {"bytesSent", 1}});  // webrtcbin's own figure wins
    MediaStatistics statistics(report);
    EXPECT_EQ(statistics.codec, "H264");
    EXPECT_EQ(statistics.implementation, "Duvo x264 low latency");
    EXPECT_EQ(statistics.width, 640);
    EXPECT_EQ(statistics.height, 360);
    EXPECT_EQ(statistics.bytes, 27906);
    EXPECT_EQ(statistics.frames, 300);
    ASSERT_TRUE(statistics.encodeTime);
    // 1.5 s of encoding over 300 frames is 0.005 s, so 5 ms a frame.
    EXPECT_DOUBLE_EQ(*statistics.encodeTime, 5.0);
    // The pair has no round-trip time of its own: RTCP's 1.28 ms stands in.
    ASSERT_TRUE(statistics.roundTrip);
    EXPECT_NEAR(*statistics.roundTrip, 1.2817, 0.001);
    // Nobody measures these here: absent, not zero.
    EXPECT_FALSE(statistics.framesPerSecond);
    EXPECT_FALSE(statistics.sendDelay);
    EXPECT_FALSE(statistics.jitterBuffer);
    EXPECT_FALSE(statistics.decodeTime);
    EXPECT_FALSE(statistics.sourceFrames);
    EXPECT_FALSE(statistics.qualityLimitation);

    EXPECT_EQ(statistics.counters.at("rtp.packetsSent"), 93);
    // A supplemented figure joins the RTP stream's own, so it is found under the "rtp." prefix.
    EXPECT_EQ(statistics.counters.at("rtp.keyFramesEncoded"), 2);
    EXPECT_EQ(statistics.counters.at("remote.fractionLost"), 0);
    // GStreamer's −1 on a clean link (one more expected than came) reads as none lost.
    EXPECT_EQ(statistics.counters.at("remote.packetsLost"), 0);
    EXPECT_EQ(statistics.counters.at("pair.nominated"), 1);
    EXPECT_FALSE(statistics.counters.contains("rtp.headerBytesSent"));
    EXPECT_FALSE(statistics.counters.contains("rtp.packetsReceived"));  // the viewer's silent stream is left out
}

TEST(MediaStatistics, ViewerFiguresFromARecordedReply) {
    auto report = recorded("viewer");
    report.supplement({{"framesDecoded", 90}, {"keyFramesDecoded", 1}, {"totalDecodeTime", 0.18}, {"decoderImplementation", "libavcodec"}});
    MediaStatistics statistics(report);
    EXPECT_EQ(statistics.bytes, 27906);
    // On the receiving side the frame count is framesDecoded, where the host's was framesEncoded.
    EXPECT_EQ(statistics.frames, 90);
    EXPECT_EQ(statistics.implementation, "libavcodec");
    ASSERT_TRUE(statistics.decodeTime);
    // 0.18 s over 90 decoded frames is 2 ms each.
    EXPECT_DOUBLE_EQ(*statistics.decodeTime, 2.0);
    EXPECT_FALSE(statistics.codec);  // webrtcbin names no mime type on the receiving side
    EXPECT_FALSE(statistics.roundTrip);
    EXPECT_FALSE(statistics.encodeTime);
    EXPECT_EQ(statistics.counters.at("rtp.packetsReceived"), 93);
    // Counters are not scaled: jitter stays in seconds here, unlike the millisecond figures above.
    EXPECT_NEAR(statistics.counters.at("rtp.jitter"), 0.000556, 0.00001);
    // Searching backwards from position 0 can match only at the start, so a result of 0 means the
    // name has this prefix.
    for (const auto& [name, _] : statistics.counters) EXPECT_NE(name.rfind("remote.", 0), 0u) << name;
}

// The id is what another entry's codecId refers to; the type decides which figures are looked for
// in the values.
StatisticsReport::Entry entry(std::string id, std::string type, Json values) {
    return {std::move(id), std::move(type), std::move(values)};
}

// Without a video stream nothing is reported at all: the nominated pair's 4 ms round trip and the
// audio stream's bytes must not leak into the result.
TEST(MediaStatistics, ReportWithoutVideoRtpIsEmpty) {
    StatisticsReport report;
    report.entries = {entry("pair", "candidate-pair", {{"nominated", true}, {"currentRoundTripTime", 0.004}}),
                      entry("audio", "outbound-rtp", {{"kind", "audio"}, {"bytesSent", 5}})};
    EXPECT_EQ(MediaStatistics(report), MediaStatistics());
    EXPECT_EQ(MediaStatistics(StatisticsReport{}), MediaStatistics());
}

TEST(MediaStatistics, ReadsFiguresByTheirRules) {
    StatisticsReport report;
    // The unwanted pair and the audio source stand before the wanted ones, so taking simply the
    // first entry of a type would fail the checks below.
    report.entries = {
        entry("p1", "candidate-pair", {{"nominated", false}, {"currentRoundTripTime", 0.5}, {"bytesSent", 7}}),
        entry("p2", "candidate-pair", {{"nominated", 1}, {"currentRoundTripTime", 0.004}, {"state", "succeeded"}}),
        entry("src-audio", "media-source", {{"kind", "audio"}, {"frames", 1}}),
        entry("src", "media-source", {{"kind", "video"}, {"frames", 321}}),
        entry("rtp", "outbound-rtp",
              {{"kind", "video"}, {"codecId", "missing"}, {"framesEncoded", 0}, {"totalEncodeTime", 2.0},
               {"packetsSent", 400}, {"totalPacketSendDelay", 0.8}, {"frameWidth", "1280"}, {"frameHeight", 720.9},
               {"qualityLimitationReason", "bandwidth"}, {"targetBitrate", 2.5e6}, {"active", true}}),
        entry("remote", "remote-inbound-rtp", {{"kind", "video"}, {"roundTripTime", 0.003}, {"fractionLost", 0.25}}),
    };
    MediaStatistics statistics(report);
    EXPECT_FALSE(statistics.codec);             // the codec id names no entry
    EXPECT_FALSE(statistics.encodeTime);        // no division by a count of 0
    // The divisor is packets, not frames: 0.8 s over 400 packets sent is 2 ms, even though the
    // frame count is 0.
    EXPECT_DOUBLE_EQ(*statistics.sendDelay, 2.0);
    EXPECT_FALSE(statistics.width);             // text is not a number
    // The fraction is cut off, not rounded: 720.9 gives 720.
    EXPECT_EQ(statistics.height, 720);
    EXPECT_EQ(statistics.qualityLimitation, "bandwidth");
    EXPECT_EQ(statistics.targetBitrate, 2.5e6);
    EXPECT_EQ(statistics.sourceFrames, 321);
    // The pair's own time also takes precedence over the 3 ms in the remote entry, which serves
    // only when the pair has none.
    EXPECT_DOUBLE_EQ(*statistics.roundTrip, 4.0);  // from the second, nominated pair
    EXPECT_EQ(statistics.counters.at("pair.nominated"), 1);
    // The chosen pair has no bytesSent, and the 7 of the pair that was not nominated must not fill
    // the gap.
    EXPECT_FALSE(statistics.counters.contains("pair.bytesSent"));
    // Text values such as "succeeded" make no counter, whereas true becomes 1.
    EXPECT_FALSE(statistics.counters.contains("pair.state"));
    EXPECT_EQ(statistics.counters.at("rtp.active"), 1);
    EXPECT_EQ(statistics.counters.at("remote.fractionLost"), 0.25);
    EXPECT_FALSE(statistics.counters.contains("rtp.kind"));
}

// A missing round trip empties that one figure only; the pair's other numbers are still counted.
TEST(MediaStatistics, NominatedPairWithoutRoundTripStillCounts) {
    StatisticsReport report;
    report.entries = {entry("pair", "candidate-pair", {{"nominated", true}, {"bytesReceived", 9}}),
                      entry("rtp", "inbound-rtp",
                            {{"kind", "video"}, {"codecId", "c"}, {"jitterBufferDelay", 1.0},
                             {"jitterBufferEmittedCount", 0}, {"framesDecoded", 4}, {"totalProcessingDelay", 0.1}}),
                      entry("c", "codec", {{"mimeType", "video/H264"}})};
    MediaStatistics statistics(report);
    // The codec entry is found by its id although it comes last, and "video/H264" is reported
    // without its "video/" part.
    EXPECT_EQ(statistics.codec, "H264");
    EXPECT_FALSE(statistics.roundTrip);
    // One second of delay over 0 emitted frames has no average, so the figure is absent.
    EXPECT_FALSE(statistics.jitterBuffer);
    // 0.1 s over 4 decoded frames is 25 ms.
    EXPECT_DOUBLE_EQ(*statistics.processingDelay, 25.0);
    EXPECT_EQ(statistics.counters.at("pair.bytesReceived"), 9);
}

// The listed names use the same prefixed form as the keys of the counters map, and their order is
// part of what is checked.
TEST(MediaStatistics, CounterListsHoldTheLoggedNames) {
    EXPECT_EQ(MediaStatistics::hostCounters.front(), "rtp.packetsSent");
    EXPECT_EQ(MediaStatistics::hostCounters.back(), "pair.packetsSent");
    EXPECT_EQ(MediaStatistics::viewerCounters.front(), "rtp.packetsReceived");
    EXPECT_EQ(MediaStatistics::viewerCounters.back(), "pair.packetsReceived");
}

}  // namespace
}  // namespace duvo
