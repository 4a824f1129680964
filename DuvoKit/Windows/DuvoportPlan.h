#pragma once

#include "DuvoKit/Core/Geometry.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace duvo {

// The fly-in and fly-out of a remote window: its area cut into square tiles, each with its own
// delays and path shape, and closed formulas of time for how far each tile has come. The same
// size always gives the same plan; every per-frame quantity is a formula of the time and the
// tile's eight numbers, so the renderer evaluates the tiles independently.
struct DuvoportPlan {
    struct Tile {
        double flightDelay = 0;  // 0 ... 0.22: when the tile leaves on opening
        double settleDelay = 0;  // 0 ... 0.2: after the picture arrived, before the tile turns to it
        double closeDelay = 0;   // 0 ... 0.18: when the tile leaves on closing
        double bend = 0;         // −0.35 ... 0.35: sideways bend of the path, share of the distance
        double spin = 0;         // −1 ... 1: turns about itself over the flight
        double swirl = 0;        // ±(1 ... 2): turns of the spiral around the path
        double swirlRadius = 0;  // 0.04 ... 0.14: spiral radius, share of the distance
        double flip = 0;         // 0.5 ... 2.5: half-turns of flipping over

        friend bool operator==(const Tile&, const Tile&) = default;
    };

    using Point = duvo::Point;

    static constexpr double flight = 0.48;
    static constexpr double flightSpread = 0.22;
    static constexpr double settle = 0.2;
    static constexpr double settleSpread = 0.2;
    static constexpr double closeFlight = 0.42;
    static constexpr double closeSpread = 0.18;
    static constexpr double handover = 0.1;

    int columns = 1;
    int rows = 1;
    std::vector<Tile> tiles;  // row by row: index = row × columns + column

    // A window of width × height points cut into tiles of `tile` points. Sizes that are not
    // finite, or a tile that is not positive, give one tile; a side has at most 1,024 tiles.
    DuvoportPlan(double width, double height, double tile);

    static double random(std::int64_t index, std::uint32_t salt);
    static double ease(double x);

    // A tile index outside the plan is a caller error.
    double flown(std::size_t tile, double time) const;
    double settled(std::size_t tile, double time, std::optional<double> frameAt) const;
    double openDone(double frameAt) const;
    double left(std::size_t tile, double time) const;
    double closeDone() const;
    Point arc(std::size_t tile, Point from, Point to, double progress) const;

    friend bool operator==(const DuvoportPlan&, const DuvoportPlan&) = default;
};

}  // namespace duvo
