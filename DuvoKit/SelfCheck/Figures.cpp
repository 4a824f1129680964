#include "DuvoKit/SelfCheck/Figures.h"

#include <cmath>
#include <cstdio>

namespace duvo::Figures {
namespace {

constexpr const char* dash = "\u2014";

// A whole number (rounded halves away from zero) as decimal text; printing the rounded double
// rather than converting it keeps values beyond any integer type exact and defined.
std::string whole(double value) {
    char text[400];
    const double rounded = std::round(value);
    std::snprintf(text, sizeof text, "%.0f", rounded == 0 ? 0.0 : rounded);
    return text;
}

}  // namespace

std::string megabits(double value) {
    if (!std::isfinite(value)) return dash;
    if (value < 10) {
        char text[400];
        std::snprintf(text, sizeof text, "%.1f Mbit/s", value);
        return text;
    }
    return whole(value) + " Mbit/s";
}

std::string milliseconds(std::optional<double> value) {
    if (!value || !std::isfinite(*value)) return dash;
    return whole(*value) + " ms";
}

}  // namespace duvo::Figures
