/*
 * Turns the cumulative counters of a media connection into figures for one pass, and words them
 * for display and the log. sample() measures each growth against previous_, the counters kept from
 * the pass before, then replaces them. delta() and perFrame() do that arithmetic, so both depend
 * on sample() running once per pass and once a second. The static functions keep no state and only
 * format what they are given.
 */
#include "App/Viewer/SessionStatistics.h"

#include "DuvoPlatform/Support/EventLog.h"

#include <cmath>
#include <cstdio>

namespace duvo {

namespace {

// The pattern must hold exactly one floating-point conversion, as one double is passed. Text
// beyond 399 characters is cut off.
std::string format(const char* pattern, double value) {
    char text[400];
    std::snprintf(text, sizeof text, pattern, value);
    return text;
}

std::string number(const std::optional<std::int64_t>& value) { return std::to_string(value.value_or(0)); }

}  // namespace

// Growth is never negative: a counter that restarts, going from 900 to 100, gives 0 for this pass
// and is measured from 100 in the next. A counter missing now counts as 0 and so also gives 0.
double SessionStatistics::delta(const MediaStatistics& stats, const std::string& name) const {
    if (previous_.empty()) return 0;
    const auto before = previous_.find(name);
    // A counter the previous pass lacked has no growth to tell yet: its whole total is not one
    // second's worth.
    if (before == previous_.end()) return 0;
    const auto now = stats.counters.find(name);
    const double current = now == stats.counters.end() ? 0 : now->second;
    const double grown = current - before->second;
    return std::isfinite(grown) && grown > 0 ? grown : 0;
}

// Takes a numerator in seconds and gives milliseconds: 0.3 s more over 60 more frames is 0.3 / 60
// * 1000 = 5 ms. When no frame was added there is no figure, which also avoids a division by zero.
std::optional<double> SessionStatistics::perFrame(const MediaStatistics& stats, const std::string& numerator,
                                                  const std::string& denominator) const {
    // Without the numerator's previous total its growth is unknown: no figure rather than 0 ms.
    if (previous_.empty() || !previous_.contains(numerator)) return std::nullopt;
    const double frames = delta(stats, denominator);
    if (!(frames > 0)) return std::nullopt;
    return delta(stats, numerator) / frames * 1000;
}

DiagnosticsSample SessionStatistics::sample(const MediaStatistics& stats, FrameMeter::Rates rates,
                                            std::optional<double> measured,
                                            std::optional<std::pair<double, double>> hostPart, double time,
                                            std::optional<double> soundDepth) {
    DiagnosticsSample made;
    made.time = time;
    // The growth is not divided by elapsed time, so it is a rate only because passes are a second
    // apart: 1,000,000 bytes more gives 8 Mbit/s.
    made.megabits = delta(stats, "rtp.bytesReceived") * 8 / 1'000'000;
    made.decodedFPS = rates.decoded;
    made.shownFPS = rates.presented;
    made.latency = measured;
    if (hostPart) made.host = hostPart->first + hostPart->second;
    made.here = perFrame(stats, "rtp.totalProcessingDelay", "rtp.framesDecoded");
    made.roundTrip = stats.roundTrip;
    made.jitterBuffer = perFrame(stats, "rtp.jitterBufferDelay", "rtp.jitterBufferEmittedCount");
    made.decode = perFrame(stats, "rtp.totalDecodeTime", "rtp.framesDecoded");
    // Unlike the figures above, this is the running total, not the growth. The bound of 9e18 lies
    // just below the largest 64-bit integer, about 9.22e18, because casting a double outside that
    // range is undefined.
    const auto lost = stats.counters.find("rtp.packetsLost");
    // A total that is not a finite number in range counts as none lost.
    if (lost != stats.counters.end() && std::isfinite(lost->second) && std::abs(lost->second) < 9e18)
        made.packetsLost = static_cast<std::int64_t>(lost->second);
    if (soundDepth && *soundDepth > 0) made.soundBuffer = *soundDepth * 1000;
    // In the logged text -1 marks a part that is unknown, while the sample itself keeps it as
    // none.
    if (measured) {
        char text[600];
        std::snprintf(text, sizeof text, "session %s: latency measured %.0f ms; parts: other Mac %.1f, round trip %.1f, here %.1f ms",
                      session_.c_str(), *measured, made.host.value_or(-1), stats.roundTrip.value_or(-1), made.here.value_or(-1));
        EventLog::write("viewer", text);
    }
    // Has to come after every delta() and perFrame() call: moved earlier, each counter would be
    // compared with itself and every growth would be 0.
    previous_ = stats.counters;
    return made;
}

std::string SessionStatistics::codec(const MediaStatistics& stats) {
    if (stats.codec && stats.implementation) return *stats.codec + " \u00B7 " + *stats.implementation;
    if (stats.codec) return *stats.codec;
    if (stats.implementation) return *stats.implementation;
    return "\u2014";
}

std::string SessionStatistics::resolution(const MediaStatistics& stats) {
    if (!stats.width) return "\u2014";
    return std::to_string(*stats.width) + "\u00D7" + number(stats.height);
}

// A missing size appears here as 0×0, where resolution() gives a dash. Latency is added in two
// format() calls because each takes a single value.
std::string SessionStatistics::line(FrameMeter::Rates rates, const MediaStatistics& stats,
                                    const std::optional<FrameMeter::Latency>& latency, const std::optional<Sound>& sound) {
    std::string text = "decoded " + std::to_string(rates.decoded) + " fps, shown " + std::to_string(rates.presented) + " fps, ";
    text += stats.codec.value_or("-") + " " + stats.implementation.value_or("-") + " " + number(stats.width) + "\u00D7" +
            number(stats.height) + ", ";
    text += "jitter buffer " + (stats.jitterBuffer ? format("%.0f ms", *stats.jitterBuffer) : std::string("-")) + ", ";
    text += "decode " + (stats.decodeTime ? format("%.1f ms", *stats.decodeTime) : std::string("-")) + ", processing " +
            (stats.processingDelay ? format("%.1f ms", *stats.processingDelay) : std::string("-"));
    if (latency) text += format(", latency p50 %.0f ms", latency->p50) + format(", p95 %.0f ms", latency->p95);
    return text + soundLine(sound);
}

// Late or missing buffers are reported even when the depth is 0, so a player that ran dry still
// shows up: depth 0 with late 2 gives a line. Buffers played faster or slower do not bring one
// about by themselves.
std::string SessionStatistics::soundLine(const std::optional<Sound>& sound) {
    if (!sound || (!(sound->depth > 0) && sound->late + sound->missing < 1)) return {};
    char text[600];
    std::snprintf(text, sizeof text,
                  "; sound: buffer %.0f ms (target %.0f), late %lld, missing frames %lld, buffers played faster %lld, "
                  "slower %lld; network delay spread median %.0f, p99 %.0f, max %.0f ms",
                  sound->depth * 1000, sound->target * 1000, static_cast<long long>(sound->late),
                  static_cast<long long>(sound->missing), static_cast<long long>(sound->faster),
                  static_cast<long long>(sound->slower), sound->median * 1000, sound->p99 * 1000, sound->max * 1000);
    return text;
}

}  // namespace duvo
