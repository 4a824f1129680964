#pragma once

// The stamp the media-path benchmark draws into every picture: a sequence number, the moment
// the picture was drawn (microseconds of the monotonic clock, wrapped to 32 bits) and a
// 16-bit check over both, as two rows of 40 black or white blocks at the top left. The whole
// picture and its stamp go to the X server in one request, so a read of the window sees all
// of a picture or none of it; a stamp the codec blurred, or a read that mixed two pictures,
// fails the check and is rejected instead of being matched to the wrong picture.

#include <cstddef>
#include <cstdint>
#include <optional>

namespace duvo::bench {

struct PictureStamp {
    std::uint32_t sequence = 0;
    std::uint32_t drawnMicroseconds = 0;

    static constexpr int block = 16;
    static constexpr int columns = 40;
    static constexpr int rows = 2;
    static constexpr int bits = columns * rows;  // 32 + 32 + 16
    static constexpr int width = columns * block;
    static constexpr int height = rows * block;

    std::uint16_t check() const {
        // FNV-1a over the eight bytes, folded to 16 bits.
        std::uint32_t hash = 2166136261u;
        for (std::uint32_t word : {sequence, drawnMicroseconds}) {
            for (int shift = 0; shift < 32; shift += 8) {
                hash ^= (word >> shift) & 0xFF;
                hash *= 16777619u;
            }
        }
        return std::uint16_t(hash ^ (hash >> 16));
    }

    bool bit(int index) const {
        if (index < 32) return (sequence >> (31 - index)) & 1;
        if (index < 64) return (drawnMicroseconds >> (63 - index)) & 1;
        return (check() >> (79 - index)) & 1;
    }

    // Into a BGRA picture of at least width x height pixels.
    void draw(std::uint8_t* pixels, int bytesPerRow) const {
        for (int index = 0; index < bits; ++index) {
            std::uint32_t colour = bit(index) ? 0xFFFFFFFFu : 0xFF000000u;
            int left = (index % columns) * block, top = (index / columns) * block;
            for (int y = top; y < top + block; ++y) {
                auto* row = reinterpret_cast<std::uint32_t*>(pixels + std::size_t(y) * std::size_t(bytesPerRow));
                for (int x = left; x < left + block; ++x) row[x] = colour;
            }
        }
    }

    // `brightness(x, y)` gives 0...255 at a pixel; each block is read at its centre.
    template <class Brightness>
    static std::optional<PictureStamp> read(Brightness brightness) {
        std::uint64_t high = 0;
        std::uint16_t low = 0;
        for (int index = 0; index < bits; ++index) {
            int x = (index % columns) * block + block / 2, y = (index / columns) * block + block / 2;
            bool one = brightness(x, y) > 128;
            if (index < 64) {
                high = (high << 1) | (one ? 1 : 0);
            } else {
                low = std::uint16_t((low << 1) | (one ? 1 : 0));
            }
        }
        PictureStamp stamp{std::uint32_t(high >> 32), std::uint32_t(high)};
        if (stamp.check() != low) return std::nullopt;
        return stamp;
    }

    static std::optional<PictureStamp> readBgra(const std::uint8_t* pixels, int bytesPerRow, int width, int height) {
        if (!pixels || width < PictureStamp::width || height < PictureStamp::height) return std::nullopt;
        return read([&](int x, int y) {
            const std::uint8_t* pixel = pixels + std::size_t(y) * std::size_t(bytesPerRow) + std::size_t(x) * 4;
            return (pixel[0] + pixel[1] + pixel[2]) / 3;
        });
    }

    // From the luma plane of a decoded picture (video range: black 16, white 235).
    static std::optional<PictureStamp> readLuma(const std::uint8_t* luma, int stride, int width, int height) {
        if (!luma || width < PictureStamp::width || height < PictureStamp::height) return std::nullopt;
        return read([&](int x, int y) { return int(luma[std::size_t(y) * std::size_t(stride) + std::size_t(x)]); });
    }
};

}  // namespace duvo::bench
