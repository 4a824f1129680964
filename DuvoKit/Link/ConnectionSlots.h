#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace duvo {

// Who holds the listener's places. Every connection starts unproven; its owner marks it
// proven once the other end showed a known certificate or paired. Idle strangers must not
// keep a known viewer out: one address holds at most `unprovenPerAddress` unproven places,
// and a newcomer that finds the limit (its address's, or the listener's `capacity`) reached
// takes the place of the oldest unproven connection there. Only when every place is held by
// a proven connection is a newcomer turned away.
class ConnectionSlots {
public:
    static constexpr int unprovenPerAddress = 4;

    struct Admission {
        bool admitted = false;
        // The connection to end so that the newcomer has its place.
        std::optional<std::uint64_t> evicted;
        friend bool operator==(const Admission&, const Admission&) = default;
    };

    explicit ConnectionSlots(int capacity) : capacity_(capacity) {}

    // A new connection `id` from `address`; admitted ones hold a place until released.
    Admission admit(std::uint64_t id, const std::string& address);
    void prove(std::uint64_t id);
    // Gives the place back; nothing for an id that holds none.
    void release(std::uint64_t id);

    int held() const { return static_cast<int>(places_.size()); }
    int unproven(const std::string& address) const;

private:
    struct Place {
        std::uint64_t id;
        std::string address;
        bool proven;
    };

    std::optional<std::uint64_t> oldestUnproven(const std::string* address) const;

    int capacity_;
    // Oldest first.
    std::vector<Place> places_;
};

}  // namespace duvo
