#pragma once
// What the host's sources share to write their lines of the event log.

#include "DuvoPlatform/Support/EventLog.h"

#include <cmath>
#include <cstdio>
#include <string>

namespace duvo {

inline void hostLog(const std::string& message) { EventLog::write("host", message); }

// A number as a whole one, fraction cut off; written from the double itself, so a value too
// large for 64 bits still reads as its digits.
inline std::string whole(double value) {
    char text[400];
    std::snprintf(text, sizeof text, "%.0f", std::trunc(value));
    return text;
}

// Seconds to the hundredth.
inline std::string hundredths(double seconds) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", seconds);
    return text;
}

// The setting that makes every viewer view-only, whatever it was allowed.
inline constexpr const char* viewOnlyKey = "DuvoViewOnly";

}  // namespace duvo
