/*
 * Decides whether a new connection gets a place and which older one gives way. admit tests the
 * address's limit, the strangers' share and the capacity in that order, and asks displaceable for
 * a place when one is reached. Newcomers go to the back of places_, so the first match in a scan
 * is the oldest. prove puts a place beyond displacement and exempts later arrivals from its
 * address from the strangers' share.
 */
#include "DuvoKit/Link/ConnectionSlots.h"

#include <algorithm>

namespace duvo {

ConnectionSlots::Admission ConnectionSlots::admit(std::uint64_t id, const std::string& address, double now, bool spoke) {
    Admission admission;
    // With capacity 10 and 2 reserved, a stranger arriving when 8 strangers hold places must
    // displace one of them, even if 2 places are free.
    if (unproven(address) >= unprovenPerAddress) {
        admission.evicted = displaceable(&address, now);
        if (!admission.evicted) return admission;
    } else if (!provenBefore(address) && strangers() >= capacity_ - reserved_) {
        // A stranger makes room among strangers only, never in the places kept for viewers.
        admission.evicted = displaceable(nullptr, now, true);
        if (!admission.evicted) return admission;
    } else if (held() >= capacity_) {
        admission.evicted = displaceable(nullptr, now);
        if (!admission.evicted) return admission;
    }
    // Places change only from here on, so a refused newcomer leaves them as they were.
    if (admission.evicted) release(*admission.evicted);
    places_.push_back({id, address, false, spoke, now});
    admission.admitted = true;
    return admission;
}

void ConnectionSlots::prove(std::uint64_t id) {
    for (auto& place : places_) {
        if (place.id != id) continue;
        place.proven = true;
        // Erasing first moves a repeated address to the back without a duplicate, so the one
        // dropped beyond 64 was proven longest ago.
        std::erase(provenAddresses_, place.address);
        provenAddresses_.push_back(place.address);
        if (provenAddresses_.size() > addressesKept) provenAddresses_.erase(provenAddresses_.begin());
    }
}

bool ConnectionSlots::provenBefore(const std::string& address) const {
    return std::find(provenAddresses_.begin(), provenAddresses_.end(), address) != provenAddresses_.end();
}

// Places held by unproven connections from addresses never proven.
int ConnectionSlots::strangers() const {
    return static_cast<int>(std::count_if(places_.begin(), places_.end(), [&](const Place& place) {
        return !place.proven && !provenBefore(place.address);
    }));
}

void ConnectionSlots::release(std::uint64_t id) {
    std::erase_if(places_, [&](const Place& place) { return place.id == id; });
}

int ConnectionSlots::unproven(const std::string& address) const {
    return static_cast<int>(std::count_if(places_.begin(), places_.end(), [&](const Place& place) {
        return !place.proven && place.address == address;
    }));
}

std::optional<std::uint64_t> ConnectionSlots::displaceable(const std::string* address, double now,
                                                           bool strangersOnly) const {
    std::optional<std::uint64_t> pastGrace;
    for (const auto& place : places_) {
        if (place.proven || (address && place.address != *address)) continue;
        if (strangersOnly && provenBefore(place.address)) continue;
        // Silence outranks age: if a speaker came at 0 and a silent connection at 5, a newcomer at
        // 6 displaces the silent one. The scan therefore goes on after noting a speaker past its
        // grace.
        if (!place.spoke) return place.id;
        if (!pastGrace && now - place.since >= newcomerGrace) pastGrace = place.id;
    }
    return pastGrace;
}

}  // namespace duvo
