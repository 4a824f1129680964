/*
 * Lays out two rows of square patches, in points from the top-left, and pairs each centre with its
 * expected colour. swatches joins the rows in a fixed order, which ScreenMetrics::swatchErrors
 * follows for its results.
 */
#include "DuvoKit/SelfCheck/ColorPatches.h"

namespace duvo::ColorPatches {

std::array<double, 16> ramp() {
    std::array<double, 16> levels{};
    for (int i = 0; i < 16; ++i) levels[i] = i * 17 / 255.0;
    return levels;
}

Point centre(int index, double windowHeight) {
    // For index 1 in a window 300 points high: x = 260 + 18 + 7 = 285 and y = 300 - 6 - 7 = 287.
    return {left + (size + gap) * index + size / 2, windowHeight - 6 - size / 2};
}

Point rampCentre(int index, double windowHeight) {
    // One patch and one gap higher than centre, so y is 269 where centre gives 287.
    return {left + (size + gap) * index + size / 2, windowHeight - 6 - size - gap - size / 2};
}

std::vector<Swatch> swatches(double windowHeight) {
    std::vector<Swatch> out;
    for (int i = 0; i < static_cast<int>(colors.size()); ++i) {
        const Point p = centre(i, windowHeight);
        out.push_back({colors[i], p.x, p.y});
    }
    const auto levels = ramp();
    for (int i = 0; i < static_cast<int>(levels.size()); ++i) {
        const Point p = rampCentre(i, windowHeight);
        out.push_back({{levels[i], levels[i], levels[i]}, p.x, p.y});
    }
    return out;
}

}  // namespace duvo::ColorPatches
