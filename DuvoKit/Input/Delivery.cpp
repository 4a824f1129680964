#include "DuvoKit/Input/Delivery.h"

namespace duvo {

Delivery Delivery::route(std::optional<std::int32_t> top, std::optional<std::uint32_t> topWindow,
                         const std::optional<std::string>& topBundle, std::int32_t target,
                         std::optional<std::uint32_t> targetWindow) {
    if (!top) return process;
    if (*top == target) {
        // Another window of the same application (a sheet, a palette) covers the point: only
        // the hardware path reaches whatever is on top.
        return topWindow && targetWindow && *topWindow == *targetWindow ? window : hid;
    }
    if (topBundle && *topBundle == panelService) return refuse;
    return process;
}

std::string_view rawValue(Delivery delivery) {
    switch (delivery) {
    case Delivery::window: return "window";
    case Delivery::hid: return "hid";
    case Delivery::process: return "process";
    case Delivery::refuse: return "refuse";
    }
    return "?";
}

}  // namespace duvo
