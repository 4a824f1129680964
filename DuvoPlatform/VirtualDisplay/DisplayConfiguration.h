#pragma once

// The displays the X server has now, as the host's headless check reads them: every RandR
// monitor (the person's, one per lit output, and Duvo's own), with the identity its output's
// EDID gives, and a watch on RandR's change events.

#include "DuvoPlatform/VirtualDisplay/detail/DisplayQueries.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace duvo {

struct OnlineDisplay {
    std::uint32_t id = 0;  // the monitor's name atom, as the other display queries take it
    std::uint32_t vendor = 0;
    std::uint32_t model = 0;
    std::uint32_t serial = 0;
    DisplayRect bounds;
    double scale = 0;
    double millimetresWide = 0;
    double millimetresHigh = 0;
    bool main = false;
    bool builtIn = false;
    bool active = false;
    bool mirrored = false;
    bool stage = false;
    bool headless = false;
    // A monitor of the person's: one whose output has an active CRTC.
    bool monitor = false;
};

namespace DisplayConfiguration {

// At most `room` displays in the server's order; none when there is no X server.
std::vector<OnlineDisplay> online(std::size_t room = 32);

// The EDID's manufacturer, product code and serial number (bytes 8 to 15); zeros when the
// block is too short or does not start with the EDID header.
DisplayIdentity identityFromEdid(const std::vector<std::uint8_t>& edid);

}  // namespace DisplayConfiguration

// Calls `changed` on the main thread after each RandR change of the screen, its outputs or
// CRTCs. Lives as long as the object.
class DisplayWatch {
public:
    static std::unique_ptr<DisplayWatch> start(std::function<void()> changed);
    ~DisplayWatch();
    DisplayWatch(const DisplayWatch&) = delete;
    DisplayWatch& operator=(const DisplayWatch&) = delete;

private:
    struct Connection;
    explicit DisplayWatch(std::unique_ptr<Connection> connection);
    std::unique_ptr<Connection> connection_;
};

}  // namespace duvo
