// A small program of the tests that looks for a colour in a window on its X screen:
//   window_colour <window> <rrggbb> [least-share [WxH+X+Y]]
// It prints the share of the window's pixels within a few steps of the colour in each channel
// (a video's encoding moves a solid colour a little) and exits 0 when at least a quarter of
// them (or the share given) are, 1 when not, 2 when the window cannot be read. Window 0 is
// the screen's root; the last argument reads only that part of the window.

#include <xcb/xcb.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

namespace {

constexpr int tolerance = 24;
constexpr double enough = 0.25;

struct FreeDeleter {
    void operator()(void* reply) const { std::free(reply); }
};
template <typename Reply>
using Owned = std::unique_ptr<Reply, FreeDeleter>;

bool near(std::uint32_t pixel, std::uint32_t colour) {
    for (int shift : {0, 8, 16}) {
        if (std::abs(int((pixel >> shift) & 0xff) - int((colour >> shift) & 0xff)) > tolerance) return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) return 2;
    auto window = xcb_window_t(std::strtoul(argv[1], nullptr, 0));
    const auto colour = std::uint32_t(std::strtoul(argv[2], nullptr, 16));
    const double least = argc > 3 ? std::strtod(argv[3], nullptr) : enough;
    std::unique_ptr<xcb_connection_t, decltype(&xcb_disconnect)> c(xcb_connect(nullptr, nullptr), xcb_disconnect);
    if (xcb_connection_has_error(c.get())) return 2;
    if (window == 0) window = xcb_setup_roots_iterator(xcb_get_setup(c.get())).data->root;
    Owned<xcb_get_geometry_reply_t> geometry(
        xcb_get_geometry_reply(c.get(), xcb_get_geometry(c.get(), window), nullptr));
    if (!geometry || geometry->width == 0 || geometry->height == 0) return 2;
    int x = 0, y = 0, width = geometry->width, height = geometry->height;
    if (argc > 4 && std::sscanf(argv[4], "%dx%d+%d+%d", &width, &height, &x, &y) != 4) return 2;
    // Only the part of the region that lies on the window.
    width = std::min(x + width, int(geometry->width)) - std::max(x, 0);
    height = std::min(y + height, int(geometry->height)) - std::max(y, 0);
    x = std::max(x, 0);
    y = std::max(y, 0);
    if (width <= 0 || height <= 0) return 2;
    Owned<xcb_get_image_reply_t> image(xcb_get_image_reply(
        c.get(),
        xcb_get_image(c.get(), XCB_IMAGE_FORMAT_Z_PIXMAP, window, std::int16_t(x), std::int16_t(y), std::uint16_t(width),
                      std::uint16_t(height), ~0u),
        nullptr));
    // The test screens are 24-bit TrueColor: four bytes a pixel, blue first.
    if (!image || image->depth < 24) return 2;
    const std::size_t pixels = std::size_t(width) * std::size_t(height);
    if (std::size_t(xcb_get_image_data_length(image.get())) < pixels * 4) return 2;
    const std::uint8_t* data = xcb_get_image_data(image.get());
    std::size_t matching = 0;
    for (std::size_t i = 0; i < pixels; ++i) {
        const std::uint32_t pixel = std::uint32_t(data[i * 4]) | std::uint32_t(data[i * 4 + 1]) << 8 |
                                    std::uint32_t(data[i * 4 + 2]) << 16;
        if (near(pixel, colour)) ++matching;
    }
    const double share = double(matching) / double(pixels);
    std::printf("%.3f\n", share);
    return share >= least ? 0 : 1;
}
