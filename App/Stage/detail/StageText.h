#pragma once

// How the stage and display lines write their numbers.

#include "DuvoKit/Core/Uuid.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <string>

namespace duvo::StageText {

// Seconds with two decimals ("%.2f").
inline std::string twoPlaces(double seconds) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", seconds);
    return text;
}

// A whole number, truncated toward zero.
inline std::string whole(double value) {
    if (!std::isfinite(value)) return "0";
    return std::to_string(static_cast<long long>(std::trunc(value)));
}

// The shortest decimal that reads back as the same double, with ".0" on a whole number.
inline std::string scale(double value) {
    char text[64];
    auto [end, error] = std::to_chars(text, text + sizeof text, value);
    std::string written(text, error == std::errc() ? end : text);
    if (written.find_first_of(".en") == std::string::npos) written += ".0";
    return written;
}

// "session " and the first eight characters of the session id, in lower case.
inline std::string sessionLabel(const Uuid& session) {
    std::string tag = session.text().substr(0, 8);
    std::transform(tag.begin(), tag.end(), tag.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return "session " + tag;
}

}  // namespace duvo::StageText
