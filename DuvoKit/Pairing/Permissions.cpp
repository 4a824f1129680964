/*
 * Filters a viewer's input events by its control flag; the kept events stay in the order they
 * came.
 */
#include "DuvoKit/Pairing/Permissions.h"

namespace duvo {

std::vector<InputEvent> Permissions::allowed(const std::vector<InputEvent>& events) const {
    if (control) return events;
    std::vector<InputEvent> kept;
    for (const auto& event : events) {
        if (event.as<InputEvent::ReleaseAll>()) kept.push_back(event);
    }
    return kept;
}

}  // namespace duvo
