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
// takes the place of the oldest unproven connection there. A newcomer keeps its place for
// `newcomerGrace` whatever comes after it: time to finish TLS and say who it is, or strangers
// reopened as fast as they are dropped would push a viewer from their own address out before
// its first message. A newcomer that finds only proven places and newcomers is turned away.
class ConnectionSlots {
public:
    static constexpr int unprovenPerAddress = 4;
    // Seconds.
    static constexpr double newcomerGrace = 2.0;

    struct Admission {
        bool admitted = false;
        // The connection to end so that the newcomer has its place.
        std::optional<std::uint64_t> evicted;
        friend bool operator==(const Admission&, const Admission&) = default;
    };

    explicit ConnectionSlots(int capacity) : capacity_(capacity) {}

    // A new connection `id` from `address` at `now` (seconds on a steady clock); admitted ones
    // hold a place until released.
    Admission admit(std::uint64_t id, const std::string& address, double now);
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
        double since;
    };

    // The oldest unproven place past its grace, of `address` or of any.
    std::optional<std::uint64_t> oldestUnproven(const std::string* address, double now) const;

    int capacity_;
    // Oldest first.
    std::vector<Place> places_;
};

}  // namespace duvo
