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
// takes the place of an unproven connection there.
//
// Which one: first the oldest that had said nothing when it was taken in. A client speaks
// first (its TLS hello leaves whole with the connection), so one silent then, or one that had
// sent only part of a hello, is a stranger holding a place for nothing; it has no grace, and
// strangers that connect and wait, however fast and from whichever address, can never push out
// a viewer that spoke. Then the oldest that spoke,
// once past `newcomerGrace`: time to finish TLS and say who it is, or strangers that spoke and
// were reopened as fast as they were dropped would push a viewer from their own address out
// before its first message. A newcomer that finds only proven places and speakers still in
// their grace is turned away.
//
// Strangers from many addresses reopening faster than the grace runs out would then hold every
// place for ever, and a viewer arriving once a second would always find them all new. So
// `reserved` places are kept for addresses a connection was proven from before (the last
// `addressesKept` of them): strangers from anywhere else share the rest. Strangers from a proven
// address itself that send a whole hello and then wait still compete with its viewer for its
// places: a place is given before anything tells the two apart.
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

    // A new connection `id` from `address` at `now` (seconds on a steady clock), which had sent
    // something or nothing yet (`spoke`); admitted ones hold a place until released.
    Admission admit(std::uint64_t id, const std::string& address, double now, bool spoke = true);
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
        bool spoke;
        double since;
    };

    // The unproven place a newcomer takes, of `address` or of any (of strangers only when
    // asked): the oldest silent one, else the oldest past its grace.
    std::optional<std::uint64_t> displaceable(const std::string* address, double now,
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
