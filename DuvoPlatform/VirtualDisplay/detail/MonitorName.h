#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace duvo {

// What a stage monitor carries in its RandR name. The name atom is the only thing a monitor
// keeps on the X server, so everything needed to recognise it after a restart lives there:
// vendor, model and serial, the owner token of the process that made it (its liveness is
// checked through an X selection of that token), and a readable label for `xrandr`.
//
//     DUVO-4455-5354-0000002A-1A2B3C4D Duvo Stage Mail
struct MonitorName {
    uint32_t vendor = 0;
    uint32_t model = 0;
    uint32_t serial = 0;
    uint32_t ownerToken = 0;
    std::string label;

    // The label is cleaned of control characters and cut to `labelLimit` bytes on a UTF-8
    // boundary: atom names are never freed by the server, so they stay short.
    std::string text() const;
    // Reads a name written by text(); any other monitor's name gives nothing.
    static std::optional<MonitorName> parse(std::string_view text);

    static constexpr std::size_t labelLimit = 64;
};

}  // namespace duvo
