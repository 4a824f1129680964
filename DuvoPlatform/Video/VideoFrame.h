#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace duvo {

// One picture in 32-bit BGRA (blue, green, red, alpha in memory order), rows top to bottom,
// in the sRGB colour space. Capture fills one, the encoder reads it and the frame sink shows
// one. Copies share the pixels: a frame is filled once by its maker and only read after it is
// handed on, so passing it along never copies the picture.
struct VideoFrame {
    int width = 0;
    int height = 0;
    int bytesPerRow = 0;
    std::shared_ptr<std::uint8_t[]> pixels;
    // The sharp-refresh mark: the capture's newest frame sent again once the picture has
    // settled; the encoder makes it a key frame of high quality.
    bool sharpRefresh = false;
    // Which picture this is, unique in the process (0 when nobody numbered it), and the rows
    // [changedTop, changedBottom) outside which it equals picture `changedSince`: an encoder
    // that still holds that picture converts only these rows.
    std::uint64_t sequence = 0;
    std::uint64_t changedSince = 0;
    int changedTop = 0;
    int changedBottom = 0;

    // A frame with fresh, zeroed pixels and rows packed without padding.
    static VideoFrame make(int width, int height);

    bool isEmpty() const { return !pixels || width <= 0 || height <= 0; }
    std::uint8_t* row(int y) const { return pixels.get() + std::size_t(y) * std::size_t(bytesPerRow); }
};

// One picture as 8-bit 4:2:0 in three planes (Y, Cb, Cr; chroma halves rounded up), the form
// the codec works in. Video range with the BT.601 matrix, like the encoder signals it; a
// decoded stream may say full range instead.
// `storage` keeps the planes alive; a frame without it only views planes owned elsewhere.
struct YuvFrame {
    int width = 0;
    int height = 0;
    std::array<std::uint8_t*, 3> planes{};
    std::array<int, 3> strides{};
    bool fullRange = false;
    std::shared_ptr<void> storage;

    static YuvFrame make(int width, int height);

    bool isEmpty() const { return !planes[0] || width <= 0 || height <= 0; }
    int chromaWidth() const { return (width + 1) / 2; }
    int chromaHeight() const { return (height + 1) / 2; }
};

}  // namespace duvo
