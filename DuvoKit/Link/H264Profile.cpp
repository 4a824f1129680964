/*
 * Takes the profile, constraint and level bytes from the head of an avcC record and renders them
 * as hexadecimal or as a name.
 */
#include "DuvoKit/Link/H264Profile.h"

#include <cstdio>

namespace duvo {

std::optional<H264Profile> H264Profile::fromAvcC(const Bytes& avcC) {
    if (avcC.size() < 4 || avcC[0] != 1) return std::nullopt;
    return H264Profile{avcC[1], avcC[2], avcC[3]};
}

std::string H264Profile::profileLevelID() const {
    char text[7];
    // Two digits for each byte and the terminator fill the seven characters exactly.
    std::snprintf(text, sizeof text, "%02x%02x%02x", unsigned(profile), unsigned(constraints), unsigned(level));
    return text;
}

std::string H264Profile::description() const {
    std::string name;
    switch (profile) {
    case 100:
        // constraint_set4 and constraint_set5 together: progressive only and no B slices.
        name = (constraints & 0x08) && (constraints & 0x04) ? "Constrained High" : "High";
        break;
    case 77:
        name = "Main";
        break;
    case 66:
        // Bit 6 is constraint_set1_flag: constraints of 0xE0 give the constrained name, 0x80 the
        // plain one.
        name = (constraints & 0x40) ? "Constrained Baseline" : "Baseline";
        break;
    default:
        name = "Profile " + std::to_string(profile);
    }
    return name + " " + std::to_string(level / 10) + "." + std::to_string(level % 10);
}

}  // namespace duvo
