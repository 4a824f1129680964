#pragma once

#include "DuvoKit/Core/Json.h"

#include <string>
#include <string_view>
#include <vector>

typedef struct _GstStructure GstStructure;

namespace duvo {

// One statistics report of a media connection in WebRTC's own terms: entries with an id, a
// type ("outbound-rtp", "candidate-pair", ...) and values under WebRTC's camel-case names.
// It is filled from webrtcbin's get-stats and completed with the figures the program counts
// itself; MediaStatistics reads it.
struct StatisticsReport {
    struct Entry {
        std::string id;
        std::string type;
        Json values = Json::object();  // strings, numbers and booleans only
    };

    std::vector<Entry> entries;  // in the order the source listed them

    const Entry* find(std::string_view id) const;

    // webrtcbin's get-stats reply. Its names become WebRTC's ("bytes-sent" → "bytesSent");
    // nested structures are left out. Three readings make it say what WebRTC would:
    // - an RTP entry of a source that sends nothing (each side lists the other side's
    //   RTCP-only stream) is left out, so each side keeps the one video stream it carries;
    // - the candidate pair that the transport has selected is the nominated one;
    // - that pair's round-trip time is the one RTCP measured ("remote-inbound-rtp"), when the
    //   pair has none of its own (webrtcbin measures none on pairs);
    // - a received stream's packets lost are its RTP source's, which webrtcbin keeps only in
    //   the source's own figures, and a negative count of them is none.
    static StatisticsReport fromWebRtcBin(const GstStructure* reply);

    // Adds the program's own figures (encoder or decoder counters, freezes) to the video RTP
    // entry: every key of `values` that the entry lacks. Nothing without such an entry.
    void supplement(const Json& values);
};

}  // namespace duvo
