#pragma once

#include "DuvoPlatform/VirtualDisplay/detail/DisplayQueries.h"

#include <optional>
#include <string>
#include <vector>

namespace duvo {

// The screens a window can be on, as the window listing names them.
struct Screen {
    DisplayRect frame;  // root coordinates, points
    // The RandR monitor's name; none for a stage display, which a viewer is never told about.
    std::optional<std::string> name;
};

class Screens {
public:
    Screens() = delete;
    // The active monitors in the server's order; empty without a display.
    static std::vector<Screen> current();
    // The name of the first screen whose frame holds the point; none when no frame holds it
    // or that screen has no name.
    static std::optional<std::string> nameAt(const std::vector<Screen>& screens, double x, double y);
};

}  // namespace duvo
