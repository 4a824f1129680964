#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace duvo {

// A view's action with nothing behind it is a fault of the program's own making: every bridge
// hands its unset actions here once, when it is made. Each is logged; a debug build stops at
// start-up, so a missing wire never ships as a button that quietly does nothing.
class Wiring {
public:
    Wiring() = delete;

    // `owner` names the bridge for the log; `missing` holds the names of its unset actions.
    static void require(std::string_view owner, const std::vector<std::string>& missing);
};

}  // namespace duvo
