/*
 * Translates a window's place into two kinds of text, one for the protocol and one for people, and
 * reads only the protocol form back. Unknown text gives an empty optional, which the JSON decoder
 * turns into an error.
 */
#include "DuvoKit/Protocol/WindowInfo.h"

#include "DuvoKit/Core/Json.h"

#include <array>

namespace duvo {
namespace {

// The JSON text is spelled with "z", the label with "s".
constexpr std::array<std::string_view, 3> rawValues = {"minimized", "hidden", "otherSpace"};
// Both tables follow the order of Place: otherSpace is 2 and gives "On another Space".
constexpr std::array<std::string_view, 3> labels = {"Minimised", "Hidden", "On another Space"};

}  // namespace

std::string_view rawValue(WindowInfo::Place place) {
    return rawValues[static_cast<std::size_t>(place)];
}

std::string_view label(WindowInfo::Place place) {
    return labels[static_cast<std::size_t>(place)];
}

std::optional<WindowInfo::Place> placeFromRawValue(std::string_view text) {
    for (std::size_t i = 0; i < rawValues.size(); ++i) {
        if (rawValues[i] == text) return static_cast<WindowInfo::Place>(i);
    }
    return std::nullopt;
}

Json JsonCoding<WindowInfo::Place>::encode(WindowInfo::Place place) { return std::string(rawValue(place)); }

WindowInfo::Place JsonCoding<WindowInfo::Place>::decode(const Json& value) {
    // Matching is exact, so the label spelling "Minimised" is rejected.
    auto place = placeFromRawValue(JsonCoding<std::string>::decode(value));
    if (!place) throw JsonError::dataCorrupted("Cannot initialize Place from invalid String value.");
    return *place;
}

}  // namespace duvo
