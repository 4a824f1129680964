#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace duvo {

struct StatisticsReport;

// The few figures of a media connection that Duvo shows and logs, read from one statistics
// report, plus every numeric counter of its RTP entry, nominated candidate pair and remote
// entry under "rtp.", "pair." and "remote." names. On the host the report describes the
// video sent, on the viewer the video received. Every figure is absent when the report does
// not hold it.
struct MediaStatistics {
    std::optional<std::string> codec;           // "H264"
    std::optional<std::string> implementation;  // encoder (sending) or decoder (receiving)
    std::optional<std::int64_t> width;
    std::optional<std::int64_t> height;
    std::optional<double> framesPerSecond;
    std::optional<std::int64_t> bytes;   // cumulative, sent or received
    std::optional<std::int64_t> frames;  // cumulative, encoded or decoded
    std::optional<double> jitterBuffer;  // milliseconds
    std::optional<double> roundTrip;     // milliseconds
    std::optional<double> targetBitrate;  // bits per second
    std::optional<std::string> qualityLimitation;
    std::optional<std::int64_t> sourceFrames;
    std::optional<double> encodeTime;       // milliseconds per frame
    std::optional<double> sendDelay;        // milliseconds per packet
    std::optional<double> decodeTime;       // milliseconds per frame
    std::optional<double> processingDelay;  // milliseconds per frame
    std::map<std::string, double> counters;

    // The empty record: before the first report, or without a connection.
    MediaStatistics() = default;
    explicit MediaStatistics(const StatisticsReport& report);

    bool operator==(const MediaStatistics&) const = default;

    // The counters the network measurement log writes, in its order.
    static const std::array<std::string_view, 23> hostCounters;
    static const std::array<std::string_view, 24> viewerCounters;
};

}  // namespace duvo
