#pragma once

#include <array>
#include <functional>
#include <optional>
#include <vector>

// Measures of one frame through a pixel or luma reader. Every measure reads only pixels inside
// the width × height it is given, and a scale or size that is not finite gives no result.
namespace duvo::ScreenMetrics {

struct Pixel {
    double red = 0;  // 0 ... 255
    double green = 0;
    double blue = 0;
    double alpha = 0;
};

// The pixel at whole-pixel (x, y) from the top-left; only called inside the image.
using PixelReader = std::function<Pixel(int x, int y)>;
using LumaReader = std::function<double(int x, int y)>;

struct Rect {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
    friend bool operator==(const Rect&, const Rect&) = default;
};

struct Corner {
    int transparent = 0;  // steps along the diagonal before the first opaque pixel
    int wedge = 0;        // dark opaque pixels from there on
    friend bool operator==(const Corner&, const Corner&) = default;
};

inline constexpr Rect sharpnessRegion{28, 264, 400, 20};

// For each of the fixture's 24 swatches, the channel error of largest magnitude (signed; red
// before green before blue on a tie). No value when a swatch lies outside the image.
std::optional<std::vector<double>> swatchErrors(double windowHeight, double scale, int width, int height,
                                                const PixelReader& pixel);

// The blue capsule in the top-left 140 × 60 points, in points; no value unless one of a
// plausible size fills more than 40 % of its box.
std::optional<Rect> capsule(double scale, int width, int height, const PixelReader& pixel);

// Capsule-coloured pixels in the top-left 140 × 40 points.
int purplePixels(double scale, int width, int height, const PixelReader& pixel);

// Walks 60 steps diagonally in from each corner (top-left, top-right, bottom-left,
// bottom-right). A walk ends where it leaves the image: in an image smaller than 60 pixels
// steps past the edge count as neither opaque nor dark.
std::array<Corner, 4> corners(int width, int height, const PixelReader& pixel);

// The mean absolute discrete Laplacian over the sharpness region; no value when the region
// and its neighbours do not lie inside the image.
std::optional<double> sharpness(double scale, int width, int height, const LumaReader& luma);

}  // namespace duvo::ScreenMetrics
