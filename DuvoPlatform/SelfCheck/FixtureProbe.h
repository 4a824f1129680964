#pragma once

#include "DuvoPlatform/Video/VideoFrame.h"

#include <cstdint>
#include <optional>

// Reads the fixture application's marks back from its pictures: from a BGRA frame (captured on
// the host, shown on the viewer) through its luma (0.114 B + 0.587 G + 0.299 R), from a decoded
// planar frame through its luma plane. The scale is the frame's pixel height over the window's
// height in points. Every unreadable case (an empty frame, a height of 0 or less, a row outside
// the frame or not decodable) answers nothing.
namespace duvo::FixtureProbe {

// The fixture's counters, barcode rows 1 to 3: pointer, keys and scroll.
struct Counters {
    std::uint32_t pointer = 0;
    std::uint32_t keys = 0;
    std::uint32_t scroll = 0;
    friend bool operator==(const Counters&, const Counters&) = default;
};

// Barcode row 0: the low 32 bits of the fixture's draw time in milliseconds.
std::optional<std::uint32_t> drawnMilliseconds(const VideoFrame& frame, double windowHeight);

// The sharpness measure over the fixture's band of fine detail.
std::optional<double> sharpness(const VideoFrame& frame, double windowHeight);

// Rows 1 to 3 of a decoded frame. Nothing unless rows 1 and 2 read; an unreadable row 3 gives a
// scroll word of 0, so the pointer and key counters still count.
std::optional<Counters> counters(const YuvFrame& frame, double windowHeight);
// The same over a shown BGRA frame.
std::optional<Counters> shownCounters(const VideoFrame& frame, double windowHeight);

}  // namespace duvo::FixtureProbe
