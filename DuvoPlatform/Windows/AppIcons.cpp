#include "DuvoPlatform/Windows/AppIcons.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <png.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <system_error>
#include <vector>

namespace duvo {
namespace {

namespace fs = std::filesystem;

// Theme folders nearest the picture's size first, then the scalable one, then the rest
// from large to small: drawing down keeps more detail than drawing up.
constexpr const char* sizes[] = {"128x128", "scalable", "256x256", "512x512", "192x192", "96x96", "72x72",
                                 "64x64",   "48x48",    "36x36",   "32x32",   "24x24",   "22x22", "16x16"};
constexpr const char* extensions[] = {".png", ".svg", ".xpm"};

struct GUnref {
    void operator()(gpointer object) const { g_object_unref(object); }
};
using Pixbuf = std::unique_ptr<GdkPixbuf, GUnref>;

// The user's icons before the system's, as freedesktop.org's icon-theme standard orders them.
std::vector<fs::path> dataFolders() {
    std::vector<fs::path> folders;
    if (const auto user = DesktopEntries::userDataFolder()) folders.push_back(*user);
    for (auto& folder : DesktopEntries::systemDataFolders()) folders.push_back(std::move(folder));
    return folders;
}

bool isFile(const fs::path& path) {
    std::error_code error;
    return fs::is_regular_file(path, error);
}

// The icon's file: an absolute path as given, a theme name looked up in hicolor, then in the
// pixmaps folders. A name with a slash that is not absolute names nothing.
std::optional<fs::path> iconFile(const std::string& icon) {
    if (icon.empty()) return std::nullopt;
    if (icon.front() == '/') {
        if (isFile(icon)) return fs::path(icon);
        return std::nullopt;
    }
    if (icon.find('/') != std::string::npos || icon == "." || icon == "..") return std::nullopt;
    const auto folders = dataFolders();
    for (const char* size : sizes) {
        for (const auto& folder : folders) {
            for (const char* extension : extensions) {
                auto path = folder / "icons/hicolor" / size / "apps" / (icon + extension);
                if (isFile(path)) return path;
            }
        }
    }
    for (const auto& folder : folders) {
        for (const char* extension : extensions) {
            auto path = folder / "pixmaps" / (icon + extension);
            if (isFile(path)) return path;
        }
    }
    return std::nullopt;
}

// Icon files larger than this are no icons.
constexpr std::uintmax_t largestFile = 8 * 1024 * 1024;

// Scales the icon as it is read, to fit the picture with its proportions kept.
void fit(GdkPixbufLoader* loader, int width, int height, gpointer) {
    if (width <= 0 || height <= 0) return;
    const double scale = std::min(double(AppIcons::side) / width, double(AppIcons::side) / height);
    gdk_pixbuf_loader_set_size(loader, std::max(1, int(std::lround(width * scale))),
                               std::max(1, int(std::lround(height * scale))));
}

// Read with the loader the file's extension names: guessing the type by content needs the
// MIME database, which a host need not have where the icons are.
Pixbuf load(const fs::path& file) {
    const auto extension = file.extension().string();
    const char* type = extension == ".svg" ? "svg" : extension == ".xpm" ? "xpm" : "png";
    std::error_code error;
    const auto size = fs::file_size(file, error);
    if (error || size == 0 || size > largestFile) return nullptr;
    std::ifstream in(file, std::ios::binary);
    std::vector<char> bytes(size);
    if (!in.read(bytes.data(), std::streamsize(size))) return nullptr;
    std::unique_ptr<GdkPixbufLoader, GUnref> loader(gdk_pixbuf_loader_new_with_type(type, nullptr));
    if (!loader) return nullptr;
    g_signal_connect(loader.get(), "size-prepared", reinterpret_cast<GCallback>(&fit), nullptr);
    const bool read =
        gdk_pixbuf_loader_write(loader.get(), reinterpret_cast<const guchar*>(bytes.data()), bytes.size(), nullptr);
    const bool closed = gdk_pixbuf_loader_close(loader.get(), nullptr);
    auto* icon = read && closed ? gdk_pixbuf_loader_get_pixbuf(loader.get()) : nullptr;
    return Pixbuf(icon ? GDK_PIXBUF(g_object_ref(icon)) : nullptr);
}

void append(png_structp png, png_bytep data, png_size_t size) {
    auto* bytes = static_cast<Bytes*>(png_get_io_ptr(png));
    bytes->insert(bytes->end(), data, data + size);
}

void flush(png_structp) {}

// The picture as PNG, encoded for speed (no row filters, the fastest compression): a viewer
// may ask for 400 icons at once, and the pictures are small.
std::optional<Bytes> encode(GdkPixbuf* picture) {
    // Held through a pointer that does not change after setjmp, so a failure jumping back
    // finds it intact.
    const auto bytes = std::make_unique<Bytes>();
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    if (!png) return std::nullopt;
    png_infop info = png_create_info_struct(png);
    if (!info || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return std::nullopt;
    }
    png_set_write_fn(png, bytes.get(), &append, &flush);
    png_set_IHDR(png, info, AppIcons::side, AppIcons::side, 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_filter(png, 0, PNG_FILTER_NONE);
    png_set_compression_level(png, 1);
    png_write_info(png, info);
    const auto* pixels = gdk_pixbuf_read_pixels(picture);
    const int stride = gdk_pixbuf_get_rowstride(picture);
    for (int row = 0; row < AppIcons::side; ++row) png_write_row(png, pixels + std::ptrdiff_t(row) * stride);
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return std::move(*bytes);
}

std::optional<Bytes> draw(const fs::path& file) {
    const auto icon = load(file);
    if (!icon) return std::nullopt;
    Pixbuf picture(gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, AppIcons::side, AppIcons::side));
    if (!picture) return std::nullopt;
    gdk_pixbuf_fill(picture.get(), 0);
    const int width = std::min(gdk_pixbuf_get_width(icon.get()), AppIcons::side);
    const int height = std::min(gdk_pixbuf_get_height(icon.get()), AppIcons::side);
    const int x = (AppIcons::side - width) / 2;
    const int y = (AppIcons::side - height) / 2;
    // The picture is transparent, so drawing the icon over it is copying it: no blending.
    Pixbuf withAlpha(gdk_pixbuf_get_has_alpha(icon.get()) ? GDK_PIXBUF(g_object_ref(icon.get()))
                                                          : gdk_pixbuf_add_alpha(icon.get(), FALSE, 0, 0, 0));
    if (!withAlpha) return std::nullopt;
    gdk_pixbuf_copy_area(withAlpha.get(), 0, 0, width, height, picture.get(), x, y);
    return encode(picture.get());
}

}  // namespace

std::optional<Bytes> AppIcons::png(const DesktopEntry& entry) {
    // Pictures drawn so far, by icon name: the file found for it, its change time, the PNG.
    struct Drawn {
        fs::path file;
        fs::file_time_type changed;
        Bytes png;
    };
    static std::mutex lock;
    static std::map<std::string, Drawn> drawn;
    {
        std::lock_guard held(lock);
        if (const auto found = drawn.find(entry.icon); found != drawn.end()) {
            std::error_code error;
            const auto changed = fs::last_write_time(found->second.file, error);
            if (!error && changed == found->second.changed) return found->second.png;
        }
    }
    const auto file = iconFile(entry.icon);
    if (!file) return std::nullopt;
    std::error_code error;
    const auto changed = fs::last_write_time(*file, error);
    if (error) return std::nullopt;
    auto bytes = draw(*file);
    if (!bytes) return std::nullopt;
    std::lock_guard held(lock);
    drawn[entry.icon] = Drawn{*file, changed, *bytes};
    return bytes;
}

}  // namespace duvo
