/*
 * Turns webrtcbin's nested statistics structure into a flat list of entries whose fields are JSON
 * values. The first pass makes at most one entry per nested structure, converting names and values
 * and dropping or correcting some RTP figures. Further passes over the finished list then link a
 * transport to its selected candidate pair and lend that pair the RTCP round trip, which works
 * whatever order the entries came in. Supplementing is a separate, later step that only fills
 * gaps, so webrtcbin's own figures win.
 */
#include "DuvoPlatform/Media/StatisticsReport.h"

#include "DuvoKit/Core/Json.h"

#include <gst/gst.h>

#include <optional>

namespace duvo {
namespace {

// Separators are dropped and the character after them is capitalised: "round-trip-time" becomes
// "roundTripTime", the spelling that the lookups below rely on. A name without separators comes
// back unchanged.
std::string camelCase(std::string_view name) {
    std::string result;
    bool upper = false;
    for (char c : name) {
        if (c == '-' || c == '_') {
            // The flag stays set across neighbouring separators, so "a--b" gives "aB".
            upper = true;
            continue;
        }
        // std::toupper is undefined for negative values, which a plain char can hold, hence the
        // cast.
        result += upper ? char(std::toupper(static_cast<unsigned char>(c))) : c;
        upper = false;
    }
    return result;
}

// A field's value as JSON; null for what a report does not carry (structures, lists, ...).
Json jsonValue(const GValue* value) {
    // Switching on the fundamental type lets registered enum types, each with a GType of its own,
    // reach the G_TYPE_ENUM case.
    switch (G_TYPE_FUNDAMENTAL(G_VALUE_TYPE(value))) {
    case G_TYPE_BOOLEAN: return bool(g_value_get_boolean(value));
    case G_TYPE_INT: return g_value_get_int(value);
    case G_TYPE_UINT: return g_value_get_uint(value);
    case G_TYPE_LONG: return std::int64_t(g_value_get_long(value));
    case G_TYPE_ULONG: return std::uint64_t(g_value_get_ulong(value));
    case G_TYPE_INT64: return std::int64_t(g_value_get_int64(value));
    case G_TYPE_UINT64: return std::uint64_t(g_value_get_uint64(value));
    case G_TYPE_FLOAT: return double(g_value_get_float(value));
    case G_TYPE_DOUBLE: return g_value_get_double(value);
    case G_TYPE_STRING: {
        const char* text = g_value_get_string(value);
        // A string value may hold a null pointer, from which no std::string can be made.
        return text ? Json(std::string(text)) : Json();
    }
    case G_TYPE_ENUM: {
        // The class reference keeps the table of enum values loaded while the nick is read; the
        // nick is copied into the result before the reference goes. A number without a registered
        // name becomes null.
        GEnumClass* kind = G_ENUM_CLASS(g_type_class_ref(G_VALUE_TYPE(value)));
        GEnumValue* named = g_enum_get_value(kind, g_value_get_enum(value));
        Json result = named ? Json(std::string(named->value_nick)) : Json();
        g_type_class_unref(kind);
        return result;
    }
    default: return Json();
    }
}

// Matches a machine's own streams only; the "remote-" types describe the peer's view and are not
// filtered or supplemented.
bool isRtp(const std::string& type) { return type == "outbound-rtp" || type == "inbound-rtp"; }

// Whether the RTP source behind an entry sends media; true when webrtcbin does not say.
bool sourceSends(const GstStructure* entry) {
    const GValue* source = gst_structure_get_value(entry, "gst-rtpsource-stats");
    if (!source || !GST_VALUE_HOLDS_STRUCTURE(source)) return true;
    gboolean sender = TRUE;
    if (!gst_structure_get_boolean(gst_value_get_structure(source), "is-sender", &sender)) return true;
    return sender;
}

// A figure of the RTP source behind an entry. webrtcbin leaves some of them out of the entry
// itself: the packets lost on the way to a receiver is only there.
std::optional<std::int64_t> sourceFigure(const GstStructure* entry, const char* name) {
    // The lookup succeeds only for a field stored as a gint; a missing field or another type gives
    // no figure rather than zero.
    const GValue* source = gst_structure_get_value(entry, "gst-rtpsource-stats");
    if (!source || !GST_VALUE_HOLDS_STRUCTURE(source)) return std::nullopt;
    gint value = 0;
    if (!gst_structure_get_int(gst_value_get_structure(source), name, &value)) return std::nullopt;
    return value;
}

}  // namespace

// Returns the first match, or null. The pointer goes into `entries`, so adding or removing entries
// may invalidate it.
const StatisticsReport::Entry* StatisticsReport::find(std::string_view id) const {
    for (const auto& entry : entries)
        if (entry.id == id) return &entry;
    return nullptr;
}

StatisticsReport StatisticsReport::fromWebRtcBin(const GstStructure* reply) {
    StatisticsReport report;
    // No reply gives an empty report, not an error.
    if (!reply) return report;
    int count = gst_structure_n_fields(reply);
    for (int i = 0; i < count; ++i) {
        const char* name = gst_structure_nth_field_name(reply, i);
        const GValue* field = gst_structure_get_value(reply, name);
        if (!field || !GST_VALUE_HOLDS_STRUCTURE(field)) continue;
        const GstStructure* stats = gst_value_get_structure(field);
        Entry entry;
        // The field's name serves as the id until the structure's own "id", if it is a string,
        // replaces it below. Candidate pairs are matched by this final id.
        entry.id = name;
        int fields = gst_structure_n_fields(stats);
        for (int f = 0; f < fields; ++f) {
            const char* key = gst_structure_nth_field_name(stats, f);
            Json value = jsonValue(gst_structure_get_value(stats, key));
            // Skipping nulls means that a key present in `values` has a real figure, which the
            // `contains` tests here and in `supplement` depend on.
            if (value.is_null()) continue;
            std::string_view keyName(key);
            if (keyName == "type") {
                if (value.is_string()) entry.type = value.get<std::string>();
            } else if (keyName == "id") {
                if (value.is_string()) entry.id = value.get<std::string>();
            } else {
                entry.values[camelCase(keyName)] = std::move(value);
            }
        }
        // This has to follow the field loop, as the entry's type is known only once all its fields
        // are read.
        if (isRtp(entry.type) && !sourceSends(stats)) continue;
        if (entry.type == "inbound-rtp" && !entry.values.contains("packetsLost")) {
            if (auto lost = sourceFigure(stats, "packets-lost")) entry.values["packetsLost"] = *lost;
        }
        // Packets lost are what was expected less what came, and GStreamer expects one more
        // than a clean link brings (duplicates add to that): the −1 it then reports would read
        // in the logs as a figure missing, so none lost is none.
        auto lost = entry.values.find("packetsLost");
        // The lookup comes after the fill-in above, so a count of −1 taken from the RTP source
        // also becomes 0.
        if ((entry.type == "inbound-rtp" || entry.type == "remote-inbound-rtp") && lost != entry.values.end() &&
            lost->is_number() && lost->get<double>() < 0) {
            *lost = 0;
        }
        report.entries.push_back(std::move(entry));
    }

    // Only the first remote-inbound-rtp entry is consulted: the loop stops there even when it has
    // no round trip.
    std::optional<double> rtcpRoundTrip;
    for (const auto& entry : report.entries) {
        if (entry.type != "remote-inbound-rtp") continue;
        auto rtt = entry.values.find("roundTripTime");
        if (rtt != entry.values.end() && rtt->is_number()) rtcpRoundTrip = rtt->get<double>();
        break;
    }
    for (const auto& transport : report.entries) {
        if (transport.type != "transport") continue;
        auto selected = transport.values.find("selectedCandidatePairId");
        if (selected == transport.values.end() || !selected->is_string()) continue;
        // Values are changed in place and no entry is added, so the references and the `selected`
        // iterator of the outer loop stay valid.
        for (auto& pair : report.entries) {
            if (pair.type != "candidate-pair" || pair.id != selected->get<std::string>()) continue;
            pair.values["nominated"] = true;
            // A round trip of its own is kept; otherwise an RTCP figure of 0.05 is copied to the
            // pair as it stands.
            if (rtcpRoundTrip && !pair.values.contains("currentRoundTripTime"))
                pair.values["currentRoundTripTime"] = *rtcpRoundTrip;
        }
    }
    return report;
}

// Fills the first RTP entry whose kind is "video" and stops there. If the entry has bytesSent 900
// and `values` brings bytesSent 5 and framesEncoded 120, it keeps 900 and gains 120. Anything but
// a JSON object is ignored.
void StatisticsReport::supplement(const Json& values) {
    if (!values.is_object()) return;
    for (auto& entry : entries) {
        if (!isRtp(entry.type)) continue;
        auto kind = entry.values.find("kind");
        if (kind == entry.values.end() || !kind->is_string() || kind->get<std::string>() != "video") continue;
        for (auto item = values.begin(); item != values.end(); ++item)
            if (!entry.values.contains(item.key())) entry.values[item.key()] = item.value();
        return;
    }
}

}  // namespace duvo
