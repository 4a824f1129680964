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
//
// Strangers from many addresses reopening faster than the grace runs out would then hold every
// place for ever, and a viewer arriving once a second would always find them all new. So
// `reserved` places are kept for addresses a connection was proven from before (the last
// `addressesKept` of them): strangers from anywhere else share the rest. Nothing tells a
// stranger from a viewer before it speaks, so strangers from a proven address itself still
// compete with it for its places.
class ConnectionSlots {
public:
    static constexpr int unprovenPerAddress = 4;
    // Seconds.
    static constexpr double newcomerGrace = 2.0;
    static constexpr std::size_t addressesKept = 64;

    struct Admission {
        bool admitted = false;
        // The connection to end so that the newcomer has its place.
        std::optional<std::uint64_t> evicted;
        friend bool operator==(const Admission&, const Admission&) = default;
    };

    explicit ConnectionSlots(int capacity, int reserved = 0) : capacity_(capacity), reserved_(reserved) {}

    // A new connection `id` from `address` at `now` (seconds on a steady clock); admitted ones
    // hold a place until released.
    Admission admit(std::uint64_t id, const std::string& address, double now);
    // Also remembers the address as one a known viewer comes from.
    void prove(std::uint64_t id);
    // Gives the place back; nothing for an id that holds none.
    void release(std::uint64_t id);

    int held() const { return static_cast<int>(places_.size()); }
    int unproven(const std::string& address) const;
    bool provenBefore(const std::string& address) const;

private:
    struct Place {
        std::uint64_t id;
        std::string address;
        bool proven;
        double since;
    };

    // The oldest unproven place past its grace, of `address` or of any (of strangers only
    // when asked).
    std::optional<std::uint64_t> oldestUnproven(const std::string* address, double now,
                                                bool strangersOnly = false) const;

    int strangers() const;

    int capacity_;
    int reserved_;
    // Most recently proven last.
    std::vector<std::string> provenAddresses_;
    // Oldest first.
    std::vector<Place> places_;
};

}  // namespace duvo
