#pragma once

#include <array>
#include <optional>
#include <string_view>
#include <vector>

// The accent colour of each paired host on the viewer, so its windows, Dock tiles and picker
// entries can be told apart.
namespace duvo::MacAccent {

struct Rgb {
    int red = 0;
    int green = 0;
    int blue = 0;
};

struct Colour {
    std::string_view systemName;
    Rgb light;
    Rgb dark;

    // The RGB values follow from the name; only the name decides equality.
    friend bool operator==(const Colour& a, const Colour& b) { return a.systemName == b.systemName; }
};

inline constexpr std::array<Colour, 8> palette = {{
    {"systemGreen", {52, 199, 89}, {48, 209, 88}},
    {"systemOrange", {255, 149, 0}, {255, 159, 10}},
    {"systemPink", {255, 45, 85}, {255, 55, 95}},
    {"systemBlue", {0, 122, 255}, {10, 132, 255}},
    {"systemPurple", {175, 82, 222}, {191, 90, 242}},
    {"systemTeal", {48, 176, 199}, {64, 200, 224}},
    {"systemYellow", {255, 204, 0}, {255, 214, 10}},
    {"systemIndigo", {88, 86, 214}, {94, 92, 230}},
}};

// The lowest palette index not in `taken`; when all eight are taken, fallback(certificate).
int assign(std::string_view certificate, const std::vector<int>& taken);

// A stable index for a host with no free colour or no stored accent: FNV-1a 64 of the
// certificate text, modulo 8.
int fallback(std::string_view certificate);

// The palette entry of the stored accent, or of the fallback when there is none.
Colour colour(std::optional<int> accent, std::string_view certificate);

}  // namespace duvo::MacAccent
