#include "App/Settings/PairedMac.h"

#include <cmath>
#include <cstdio>

namespace duvo {

std::string PairedMac::status(Date now) const {
    std::string text;
    if (connected) {
        if (viewing.empty()) {
            text = "connected";
        } else {
            text = "viewing ";
            for (std::size_t index = 0; index < viewing.size(); ++index) {
                if (index > 0) text += ", ";
                text += viewing[index];
            }
            text += " now";
        }
    } else if (!lastSeen) {
        text = "not seen yet";
    } else {
        text = "last seen " + ago(now.secondsSince2001 - lastSeen->secondsSince2001);
    }
    // A model is shown as it was recorded, even an empty one.
    return model ? *model + " \u00B7 " + text : text;
}

std::string PairedMac::ago(double seconds) {
    // NaN fails every comparison below; it is as good as no time at all.
    if (!(seconds >= 90)) return "just now";
    // Formatted as a whole floating-point number: a date far in the past must not overflow an
    // integer conversion.
    const auto count = [&](double unit) {
        char text[400];
        std::snprintf(text, sizeof text, "%.0f", std::round(seconds / unit));
        return std::string(text);
    };
    if (seconds < 3600) return count(60) + " min ago";
    if (seconds < 129'600) return count(3600) + " h ago";
    return count(86'400) + " days ago";
}

}  // namespace duvo
