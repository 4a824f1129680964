#include "DuvoKit/Link/ConnectionSlots.h"

#include <algorithm>

namespace duvo {

ConnectionSlots::Admission ConnectionSlots::admit(std::uint64_t id, const std::string& address, double now) {
    Admission admission;
    if (unproven(address) >= unprovenPerAddress) {
        admission.evicted = oldestUnproven(&address, now);
        if (!admission.evicted) return admission;
    } else if (held() >= capacity_) {
        admission.evicted = oldestUnproven(nullptr, now);
        if (!admission.evicted) return admission;
    }
    if (admission.evicted) release(*admission.evicted);
    places_.push_back({id, address, false, now});
    admission.admitted = true;
    return admission;
}

void ConnectionSlots::prove(std::uint64_t id) {
    for (auto& place : places_) {
        if (place.id == id) place.proven = true;
    }
}

void ConnectionSlots::release(std::uint64_t id) {
    std::erase_if(places_, [&](const Place& place) { return place.id == id; });
}

int ConnectionSlots::unproven(const std::string& address) const {
    return static_cast<int>(std::count_if(places_.begin(), places_.end(), [&](const Place& place) {
        return !place.proven && place.address == address;
    }));
}

std::optional<std::uint64_t> ConnectionSlots::oldestUnproven(const std::string* address, double now) const {
    for (const auto& place : places_) {
        if (place.proven || (address && place.address != *address)) continue;
        // Oldest first: once one is still in its grace, so is every later one.
        if (now - place.since < newcomerGrace) return std::nullopt;
        return place.id;
    }
    return std::nullopt;
}

}  // namespace duvo
