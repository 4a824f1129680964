/*
 * Measures one frame through reader callbacks: colour errors, the capsule's box and pixel count,
 * the state of the corners, and sharpness. Measures given in points multiply by scale and convert
 * through PixelGrid before they read, while corners works directly in pixels. capsule and
 * purplePixels share one colour test and the clamped span, so a change to either affects both. No
 * state is kept between calls.
 */
#include "DuvoKit/SelfCheck/ScreenMetrics.h"

#include "DuvoKit/SelfCheck/ColorPatches.h"
#include "DuvoKit/SelfCheck/PixelGrid.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace duvo::ScreenMetrics {
namespace {

// Blue must lead the larger of red and green by more than 80, while those two stay above 60 and
// within 30 of each other. An opaque (100, 110, 230) passes with a lead of 120; pure blue fails
// because its red and green are 0.
bool isCapsuleColor(const Pixel& p) {
    return p.alpha > 200 && p.blue > 180 && p.blue - std::max(p.red, p.green) > 80 && std::min(p.red, p.green) > 60 &&
           std::fabs(p.red - p.green) < 30;
}

// Pixels across a span of points at `scale`, limited to the image's own size.
std::optional<std::int64_t> span(double points, double scale, int limit) {
    const auto pixels = PixelGrid::pixel(points * scale);
    if (!pixels) return std::nullopt;
    // The inner max keeps the upper bound from dropping below 0, which std::clamp requires. 140
    // points at scale 2 are 280 pixels, cut to 200 in an image 200 wide.
    return std::clamp<std::int64_t>(*pixels, 0, std::max(limit, 0));
}

}  // namespace

std::optional<std::vector<double>> swatchErrors(double windowHeight, double scale, int width, int height,
                                                const PixelReader& pixel) {
    std::vector<double> errors;
    for (const auto& swatch : ColorPatches::swatches(windowHeight)) {
        const auto x = PixelGrid::pixel(swatch.x * scale);
        const auto y = PixelGrid::pixel(swatch.y * scale);
        // One swatch outside the image voids the whole measure, so a returned list has an entry
        // for every swatch and its indices match swatches().
        if (!x || !y || !PixelGrid::inside(*x, *y, width, height)) return std::nullopt;
        const Pixel p = pixel(static_cast<int>(*x), static_cast<int>(*y));
        const double channel[] = {p.red - swatch.color.red * 255, p.green - swatch.color.green * 255,
                                  p.blue - swatch.color.blue * 255};
        double largest = channel[0];
        for (const double e : {channel[1], channel[2]}) {
            // The strict comparison keeps the earlier channel on a tie: errors of -5, 5 and 3
            // yield -5.
            if (std::fabs(e) > std::fabs(largest)) largest = e;
        }
        errors.push_back(largest);
    }
    return errors;
}

std::optional<Rect> capsule(double scale, int width, int height, const PixelReader& pixel) {
    const auto rows = span(60, scale, height);
    const auto columns = span(140, scale, width);
    if (!rows || !columns || *rows == 0 || !(scale > 0)) return std::nullopt;
    std::int64_t count = 0;
    std::int64_t minX = 0, maxX = 0, minY = 0, maxY = 0;
    for (std::int64_t y = 0; y < *rows; ++y) {
        for (std::int64_t x = 0; x < *columns; ++x) {
            if (!isCapsuleColor(pixel(static_cast<int>(x), static_cast<int>(y)))) continue;
            // The first match seeds the box; otherwise the minimums would stay at their initial 0.
            if (count == 0) {
                minX = maxX = x;
                minY = maxY = y;
            }
            minX = std::min(minX, x);
            maxX = std::max(maxX, x);
            minY = std::min(minY, y);
            maxY = std::max(maxY, y);
            ++count;
        }
    }
    if (count == 0) return std::nullopt;
    // Both ends are inclusive, hence the + 1: columns 20 to 139 at scale 2 are 120 pixels, or 60
    // points.
    const double w = static_cast<double>(maxX - minX + 1) / scale;
    const double h = static_cast<double>(maxY - minY + 1) / scale;
    if (w < 40 || w > 100 || h < 12 || h > 32) return std::nullopt;
    // w and h are in points, so scale squared turns the box area back into pixels. A box of 60 ×
    // 20 points at scale 2 holds 4,800 pixels and needs more than 1,920 matches.
    if (!(static_cast<double>(count) / (scale * scale * w * h) > 0.4)) return std::nullopt;
    return Rect{static_cast<double>(minX) / scale, static_cast<double>(minY) / scale, w, h};
}

int purplePixels(double scale, int width, int height, const PixelReader& pixel) {
    const auto rows = span(40, scale, height);
    const auto columns = span(140, scale, width);
    // An unusable size also counts as 0, so the result does not tell it apart from finding no such
    // pixel.
    if (!rows || !columns) return 0;
    int count = 0;
    for (std::int64_t y = 0; y < *rows; ++y) {
        for (std::int64_t x = 0; x < *columns; ++x) {
            if (isCapsuleColor(pixel(static_cast<int>(x), static_cast<int>(y)))) ++count;
        }
    }
    return count;
}

std::array<Corner, 4> corners(int width, int height, const PixelReader& pixel) {
    constexpr int steps = 60;
    // Direction of each walk: start corner and step sign per axis.
    struct Walk {
        bool fromRight;
        bool fromBottom;
    };
    // This order fixes which corner each entry of the result describes.
    constexpr Walk walks[] = {{false, false}, {true, false}, {false, true}, {true, true}};
    std::array<Corner, 4> out{};
    for (int w = 0; w < 4; ++w) {
        auto at = [&](int i) -> std::optional<Pixel> {
            const std::int64_t x = walks[w].fromRight ? std::int64_t{width} - 1 - i : i;
            const std::int64_t y = walks[w].fromBottom ? std::int64_t{height} - 1 - i : i;
            if (!PixelGrid::inside(x, y, width, height)) return std::nullopt;
            return pixel(static_cast<int>(x), static_cast<int>(y));
        };
        // A value of steps marks that no opaque pixel was found, whether the walk left the image
        // or saw only transparent pixels.
        int first = steps;
        for (int i = 0; i < steps; ++i) {
            const auto p = at(i);
            if (!p) break;
            if (p->alpha >= 128) {
                first = i;
                break;
            }
        }
        if (first == steps) {
            out[w] = {steps, 0};
            continue;
        }
        int wedge = 0;
        // Counting starts at the first opaque pixel itself: with first = 5 and dark pixels through
        // step 8, wedge is 4.
        for (int i = first; i < steps; ++i) {
            const auto p = at(i);
            if (!p || std::max({p->red, p->green, p->blue}) >= 14) break;
            ++wedge;
        }
        out[w] = {first, wedge};
    }
    return out;
}

std::optional<double> sharpness(double scale, int width, int height, const LumaReader& luma) {
    const auto x0 = PixelGrid::pixel(sharpnessRegion.x * scale);
    const auto y0 = PixelGrid::pixel(sharpnessRegion.y * scale);
    const auto x1 = PixelGrid::pixel((sharpnessRegion.x + sharpnessRegion.width) * scale);
    const auto y1 = PixelGrid::pixel((sharpnessRegion.y + sharpnessRegion.height) * scale);
    if (!x0 || !y0 || !x1 || !y1) return std::nullopt;
    // The Laplacian reads a neighbour on each side, so the region needs a margin of one pixel
    // inside the image.
    if (*x0 < 1 || *y0 < 1 || *x1 >= std::int64_t{width} - 1 || *y1 >= std::int64_t{height} - 1) return std::nullopt;
    // A small scale can collapse the region and make the final division one by zero: at 0.042 both
    // y0 and y1 truncate to 11.
    if (*x1 <= *x0 || *y1 <= *y0) return std::nullopt;
    double sum = 0;
    for (std::int64_t y = *y0; y < *y1; ++y) {
        for (std::int64_t x = *x0; x < *x1; ++x) {
            const int px = static_cast<int>(x);
            const int py = static_cast<int>(y);
            // A flat area adds 0, while a lone pixel 10 levels above its four neighbours adds 40
            // at its own position.
            sum += std::fabs(4 * luma(px, py) - luma(px - 1, py) - luma(px + 1, py) - luma(px, py - 1) - luma(px, py + 1));
        }
    }
    return sum / static_cast<double>((*x1 - *x0) * (*y1 - *y0));
}

}  // namespace duvo::ScreenMetrics
