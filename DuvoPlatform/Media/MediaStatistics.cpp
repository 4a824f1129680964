/*
 * Condenses one WebRTC statistics report into typed optional values and a flat map of named
 * counters. The constructor picks the first video RTP entry, whose type decides whether sender or
 * receiver keys are read, then follows it to its codec and adds the media source, the nominated
 * candidate pair and the remote side's report. Helpers turn a missing or mistyped value into an
 * empty optional, so a partial report still gives what it has.
 */
#include "DuvoPlatform/Media/MediaStatistics.h"
#include "DuvoPlatform/Media/StatisticsReport.h"

#include "DuvoKit/Core/Json.h"

#include <cmath>
#include <limits>

namespace duvo {
namespace {

using Entry = StatisticsReport::Entry;

// Borrows from `values`: the pointer is good only while that object lives unchanged. Null means
// the key is absent.
const Json* value(const Json& values, std::string_view key) {
    auto found = values.find(key);
    return found == values.end() ? nullptr : &*found;
}

std::optional<std::string> text(const Json& values, std::string_view key) {
    auto* found = value(values, key);
    if (!found || !found->is_string()) return std::nullopt;
    return found->get<std::string>();
}

// Booleans are not numbers here; only counters take them (as 1 or 0).
std::optional<double> number(const Json& values, std::string_view key) {
    auto* found = value(values, key);
    if (!found || !found->is_number()) return std::nullopt;
    return found->get<double>();
}

// Fractions are cut toward zero, so 29.97 gives 29. A value that does not fit a signed 64-bit
// integer gives nothing instead of a wrapped number.
std::optional<std::int64_t> integer(const Json& values, std::string_view key) {
    auto* found = value(values, key);
    if (!found || !found->is_number()) return std::nullopt;
    if (found->is_number_integer()) {
        if (found->is_number_unsigned() && found->get<std::uint64_t>() > std::uint64_t(std::numeric_limits<std::int64_t>::max()))
            return std::nullopt;
        return found->get<std::int64_t>();
    }
    double real = found->get<double>();
    // The limit lies just below 2^63 (about 9.223e18). Converting a NaN or a larger double to an
    // integer would be undefined behaviour.
    if (!std::isfinite(real) || std::fabs(real) >= 9.2e18) return std::nullopt;
    return std::int64_t(real);
}

// Mean per item in milliseconds, from a running total in seconds and its count: 1.5 s over 300
// frames gives 1.5 / 300 * 1000 = 5 ms. It covers the whole life of the stream, not the latest
// interval. A zero count gives nothing, which avoids the division.
std::optional<double> perCount(const Json& values, std::string_view total, std::string_view count) {
    auto sum = number(values, total);
    auto divisor = number(values, count);
    if (!sum || !divisor || *divisor <= 0) return std::nullopt;
    return *sum / *divisor * 1000;
}

bool hasKind(const Entry& entry, std::string_view kind) {
    auto found = text(entry.values, "kind");
    return found && *found == kind;
}

// Takes a boolean or a nonzero number as true; a missing value or a string, even "true", counts as
// false.
bool readsAsTrue(const Json* found) {
    if (!found) return false;
    if (found->is_boolean()) return found->get<bool>();
    return found->is_number() && found->get<double>() != 0;
}

// Strings, arrays and objects are skipped. The prefix keeps equal keys of different entries apart,
// such as rtp.bytesSent and pair.bytesSent.
void addCounters(std::map<std::string, double>& counters, std::string_view prefix, const Json& values) {
    for (auto item = values.begin(); item != values.end(); ++item) {
        if (item->is_boolean()) {
            counters[std::string(prefix) + item.key()] = item->get<bool>() ? 1 : 0;
        } else if (item->is_number()) {
            counters[std::string(prefix) + item.key()] = item->get<double>();
        }
    }
}

}  // namespace

// Each name is an addCounters prefix followed by the report's own key, so it must match both
// exactly to be found in `counters`. The array size has to follow the list: a size left too large
// would add empty names at the end.
const std::array<std::string_view, 23> MediaStatistics::hostCounters = {
    "rtp.packetsSent", "rtp.bytesSent", "rtp.headerBytesSent", "rtp.retransmittedPacketsSent",
    "rtp.retransmittedBytesSent", "rtp.totalPacketSendDelay", "rtp.framesSent", "rtp.framesEncoded",
    "rtp.keyFramesEncoded", "rtp.hugeFramesSent", "rtp.nackCount", "rtp.pliCount", "rtp.firCount",
    "rtp.targetBitrate", "rtp.totalEncodedBytesTarget", "remote.packetsLost", "remote.fractionLost",
    "remote.roundTripTime", "remote.jitter", "pair.availableOutgoingBitrate", "pair.currentRoundTripTime",
    "pair.bytesSent", "pair.packetsSent"};

// Loss and jitter come from the viewer's own RTP entry here; the host's list takes them from the
// remote report, as a sender learns them only from its receiver.
const std::array<std::string_view, 24> MediaStatistics::viewerCounters = {
    "rtp.packetsReceived", "rtp.bytesReceived", "rtp.headerBytesReceived", "rtp.packetsLost",
    "rtp.packetsDiscarded", "rtp.jitter", "rtp.nackCount", "rtp.pliCount", "rtp.firCount", "rtp.framesReceived",
    "rtp.framesDecoded", "rtp.keyFramesDecoded", "rtp.framesDropped", "rtp.freezeCount",
    "rtp.totalFreezesDuration", "rtp.jitterBufferDelay", "rtp.jitterBufferEmittedCount", "rtp.totalAssemblyTime",
    "rtp.framesAssembledFromMultiplePackets", "rtp.retransmittedPacketsReceived", "pair.availableIncomingBitrate",
    "pair.currentRoundTripTime", "pair.bytesReceived", "pair.packetsReceived"};

MediaStatistics::MediaStatistics(const StatisticsReport& report) {
    const Entry* rtp = nullptr;
    for (const auto& entry : report.entries) {
        if ((entry.type == "outbound-rtp" || entry.type == "inbound-rtp") && hasKind(entry, "video")) {
            rtp = &entry;
            break;
        }
    }
    // Without a video RTP entry nothing is filled in, not even the candidate pair's round trip or
    // counters.
    if (!rtp) return;
    bool sending = rtp->type == "outbound-rtp";
    const Json& v = rtp->values;

    if (auto codecId = text(v, "codecId")) {
        if (const Entry* codecEntry = report.find(*codecId)) {
            if (auto mime = text(codecEntry->values, "mimeType")) {
                std::string name = *mime;
                // "video/H264" becomes "H264". Each pass shortens the string by the six characters
                // of the prefix, so the loop ends.
                for (auto at = name.find("video/"); at != std::string::npos; at = name.find("video/"))
                    name.erase(at, 6);
                codec = name;
            }
        }
    }
    implementation = text(v, sending ? "encoderImplementation" : "decoderImplementation");
    width = integer(v, "frameWidth");
    height = integer(v, "frameHeight");
    framesPerSecond = number(v, "framesPerSecond");
    bytes = integer(v, sending ? "bytesSent" : "bytesReceived");
    frames = integer(v, sending ? "framesEncoded" : "framesDecoded");
    jitterBuffer = perCount(v, "jitterBufferDelay", "jitterBufferEmittedCount");
    targetBitrate = number(v, "targetBitrate");
    qualityLimitation = text(v, "qualityLimitationReason");
    for (const auto& entry : report.entries) {
        if (entry.type == "media-source" && hasKind(entry, "video")) {
            sourceFrames = integer(entry.values, "frames");
            break;
        }
    }
    // These four need no check of direction: an entry that lacks the total or the count leaves its
    // value empty.
    encodeTime = perCount(v, "totalEncodeTime", "framesEncoded");
    sendDelay = perCount(v, "totalPacketSendDelay", "packetsSent");
    decodeTime = perCount(v, "totalDecodeTime", "framesDecoded");
    processingDelay = perCount(v, "totalProcessingDelay", "framesDecoded");

    for (const auto& entry : report.entries) {
        // Only the first nominated pair is used, so counters of two pairs are never mixed.
        if (entry.type != "candidate-pair" || !readsAsTrue(value(entry.values, "nominated"))) continue;
        // Seconds become milliseconds here, 0.042 giving 42, while the counter
        // pair.currentRoundTripTime keeps the report's seconds.
        if (auto rtt = number(entry.values, "currentRoundTripTime")) roundTrip = *rtt * 1000;
        addCounters(counters, "pair.", entry.values);
        break;
    }
    addCounters(counters, "rtp.", v);
    // The other end's view of the video sent; where the report has no such entry, no remote.
    // counters appear.
    for (const auto& entry : report.entries) {
        if (entry.type == "remote-inbound-rtp" && hasKind(entry, "video")) {
            addCounters(counters, "remote.", entry.values);
            break;
        }
    }
}

}  // namespace duvo
