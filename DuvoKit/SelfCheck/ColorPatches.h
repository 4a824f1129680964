#pragma once

#include "DuvoKit/Core/Geometry.h"

#include <array>
#include <vector>

// The fixture's colour patches and, just above them, its grey ramp: where each stands in the
// window and which colour it is, for the colour-fidelity measure.
namespace duvo::ColorPatches {

struct Color {
    double red = 0;  // 0 ... 1
    double green = 0;
    double blue = 0;
    friend bool operator==(const Color&, const Color&) = default;
};

struct Swatch {
    Color color;
    double x = 0;
    double y = 0;
    friend bool operator==(const Swatch&, const Swatch&) = default;
};

inline constexpr double size = 14;
inline constexpr double gap = 4;
inline constexpr double left = 260;

inline constexpr std::array<Color, 8> colors = {{
    {1.0, 0.0, 0.0},
    {0.0, 1.0, 0.0},
    {0.0, 0.0, 1.0},
    {0.5, 0.5, 0.5},
    {0.87, 0.67, 0.53},
    {0.0, 0.75, 0.85},
    {1.0, 1.0, 1.0},
    {0.1, 0.1, 0.1},
}};

// Sixteen grey levels from 0 to 1 in steps of 17/255.
std::array<double, 16> ramp();

// Centres in window points from the top-left.
Point centre(int index, double windowHeight);
Point rampCentre(int index, double windowHeight);

// The eight colours, then the sixteen greys: 24 entries.
std::vector<Swatch> swatches(double windowHeight);

}  // namespace duvo::ColorPatches
