#pragma once

#include "DuvoKit/Core/Bytes.h"

#include <cstdint>
#include <optional>
#include <string>

namespace duvo {

// The profile, constraint flags and level of an H.264 stream, as its configuration record
// (avcC) starts: rendered as the SDP "profile-level-id" and as a readable name for logs.
struct H264Profile {
    std::uint8_t profile = 0;      // profile_idc: 66 Baseline, 77 Main, 100 High, ...
    std::uint8_t constraints = 0;  // constraint_set0_flag in bit 7 down to constraint_set5_flag in bit 2
    std::uint8_t level = 0;        // level_idc, ten times the level number

    // Reads the first bytes of an avcC record; nothing unless it has at least four bytes
    // and configuration version 1.
    static std::optional<H264Profile> fromAvcC(const Bytes& avcC);

    // Six lower-case hexadecimal digits: 100, 0x0C, 31 give "640c1f".
    std::string profileLevelID() const;
    // For example "Constrained High 3.1".
    std::string description() const;

    bool operator==(const H264Profile&) const = default;
};

}  // namespace duvo
