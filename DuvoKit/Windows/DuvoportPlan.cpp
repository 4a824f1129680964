/*
 * Plans how a grid of tiles flies in, settles and leaves. The constructor fixes each tile's delays
 * and path traits from its index; the timing methods then turn a time into that tile's progress
 * from 0 to 1, and `arc` turns a progress into a point between two ends. The time queries and
 * `arc` change nothing, so times may be asked for in any order.
 */
#include "DuvoKit/Windows/DuvoportPlan.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace duvo {
namespace {

// Tiles across one side. The cap keeps a nonsense size (a window's size can come from the
// other Mac) from asking for millions of tiles; a real window needs a few hundred per side.
int tilesAcross(double length, double tile) {
    constexpr double most = 1'024;
    if (!std::isfinite(length) || !std::isfinite(tile) || !(tile > 0)) return 1;
    const double count = std::ceil(length / tile);
    if (!(count >= 1)) return 1;
    return static_cast<int>(std::min(count, most));
}

// Snaps values near the ends, so rounding cannot leave a finished movement just short of 1.
double clampUnit(double s) {
    if (s >= 0.999999999) return 1;
    if (s <= 1e-9) return 0;
    return s;
}

}  // namespace

DuvoportPlan::DuvoportPlan(double width, double height, double tile)
    : columns(tilesAcross(width, tile)), rows(tilesAcross(height, tile)) {
    tiles.reserve(static_cast<std::size_t>(columns) * static_cast<std::size_t>(rows));
    for (int r = 0; r < rows; ++r) {
        for (int c = 0; c < columns; ++c) {
            const std::int64_t i = static_cast<std::int64_t>(r) * columns + c;
            // A single column or row gets a fixed value, as the division would otherwise be by
            // zero. The sum `d` runs from 0 at the first row's last column to 1 at the last row's
            // first column.
            const double u = columns == 1 ? 0.5 : static_cast<double>(c) / (columns - 1);
            const double v = rows == 1 ? 0.2 : 0.4 * r / (rows - 1);
            const double d = v + 0.6 * (1 - u);
            double R[10];
            for (std::uint32_t k = 1; k <= 9; ++k) R[k] = random(i, k);
            Tile t;
            // The weights add up to 1, so the delay stays within 0 ... `flightSpread`.
            t.flightDelay = flightSpread * (0.55 * d + 0.45 * R[1]);
            t.settleDelay = settleSpread * (0.6 * u + 0.4 * R[2]);
            // Here `d` counts the other way round: tiles that tend to fly in last tend to leave
            // first.
            t.closeDelay = closeSpread * (0.5 * (1 - d) + 0.5 * R[3]);
            t.bend = 0.7 * (R[4] - 0.5);
            t.spin = 2 * (R[5] - 0.5);
            t.swirl = (1 + R[7]) * (R[6] < 0.5 ? -1 : 1);
            t.swirlRadius = 0.04 + 0.1 * R[8];
            t.flip = 0.5 + 2 * R[9];
            tiles.push_back(t);
        }
    }
}

// A hash rather than a generator with state: the same index and salt give the same value, from 0
// to 1 with both ends included, and a separate salt keeps each trait independent.
double DuvoportPlan::random(std::int64_t index, std::uint32_t salt) {
    std::uint32_t h = static_cast<std::uint32_t>(index) * 0x9E3779B1u ^ salt * 0x85EBCA77u;
    h ^= h >> 15;
    h *= 0x2C1B3C6Du;
    h ^= h >> 12;
    h *= 0x297A2D39u;
    h ^= h >> 15;
    return static_cast<double>(h) / 4'294'967'295.0;
}

// Cubic ease in and out, with the halves meeting at 0.5: 0.25 gives 0.0625 and 0.75 gives 0.9375.
double DuvoportPlan::ease(double x) {
    const double t = clampUnit(x);
    if (t < 0.5) return 4 * t * t * t;
    const double rest = 2 - 2 * t;
    return 1 - rest * rest * rest / 2;
}

double DuvoportPlan::flown(std::size_t tile, double time) const {
    return ease((time - tiles.at(tile).flightDelay) / flight);
}

double DuvoportPlan::settled(std::size_t tile, double time, std::optional<double> frameAt) const {
    if (!frameAt) return 0;
    const Tile& t = tiles.at(tile);
    // Settling starts once the tile has landed and its delay after the frame has passed, whichever
    // is later. `openDone` repeats this sum, so the two must change together.
    return clampUnit((time - std::max(t.flightDelay + flight, *frameAt + t.settleDelay)) / settle);
}

double DuvoportPlan::openDone(double frameAt) const {
    if (tiles.empty()) return 0;
    double done = -INFINITY;
    for (const Tile& t : tiles) done = std::max(done, std::max(t.flightDelay + flight, frameAt + t.settleDelay) + settle);
    return done;
}

double DuvoportPlan::left(std::size_t tile, double time) const {
    return ease((time - tiles.at(tile).closeDelay) / closeFlight);
}

double DuvoportPlan::closeDone() const {
    double done = closeFlight;
    bool first = true;
    for (const Tile& t : tiles) {
        done = first ? t.closeDelay + closeFlight : std::max(done, t.closeDelay + closeFlight);
        first = false;
    }
    return done;
}

DuvoportPlan::Point DuvoportPlan::arc(std::size_t tile, Point a, Point b, double p) const {
    const Tile& t = tiles.at(tile);
    const double q = 1 - p;
    // The control point of a quadratic curve, moved sideways from the midpoint: from (0, 0) to
    // (100, 0) with a bend of 0.2 it is (50, 20).
    const Point m{(a.x + b.x) / 2 - (b.y - a.y) * t.bend, (a.y + b.y) / 2 + (b.x - a.x) * t.bend};
    Point point{q * q * a.x + 2 * p * q * m.x + p * p * b.x, q * q * a.y + 2 * p * q * m.y + p * p * b.y};
    const double length = std::hypot(b.x - a.x, b.y - a.y);
    if (length > 0) {
        const Point along{(b.x - a.x) / length, (b.y - a.y) / length};
        const Point across{-along.y, along.x};
        // The sine is 0 at both ends, so the spiral fades out there and the path still starts at
        // `a` and ends at `b`.
        const double radius = length * std::sin(p * std::numbers::pi) * t.swirlRadius;
        const double angle = t.bend * 9 + p * 2 * std::numbers::pi * t.swirl;
        // Half as deep along the path as across it: the spiral is an ellipse.
        const double a1 = 0.5 * std::sin(angle);
        const double a2 = std::cos(angle);
        point.x += radius * (a1 * along.x + a2 * across.x);
        point.y += radius * (a1 * along.y + a2 * across.y);
    }
    return point;
}

}  // namespace duvo
