/*
 * Charges events in order against a budget that is restored whole when a new second starts, and
 * admits the leading run that fits.
 */
#include "DuvoKit/Input/InputAllowance.h"

#include <algorithm>

namespace duvo {

int InputAllowance::cost(const InputEvent& event) {
    const auto* text = event.as<InputEvent::Text>();
    if (!text) return 1;
    // The division rounds up: 1 or 20 bytes cost 2 units, 21 bytes cost 3.
    return 1 + static_cast<int>((text->text.size() + textBytesPerUnit - 1) / textBytesPerUnit);
}

std::size_t InputAllowance::admit(const std::vector<InputEvent>& events, double now) {
    if (!started_ || now - secondStart_ >= 1.0 || now < secondStart_) {
        started_ = true;
        secondStart_ = now;
        spent_ = 0;
    }
    const std::size_t considered = std::min(events.size(), perMessage);
    std::size_t passing = 0;
    while (passing < considered) {
        const int next = cost(events[passing]);
        // Stopping here, even if a cheaper event follows, keeps the admitted events an unbroken
        // prefix.
        if (spent_ + next > perSecond) break;
        spent_ += next;
        ++passing;
    }
    return passing;
}

}  // namespace duvo
