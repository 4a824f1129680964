#pragma once

#include <vector>

namespace duvo {

// The host's limit on pairing: at most `limit` admitted attempts within any 60 seconds.
// Times are seconds on the host's monotonic clock. Never saved: a restart forgets it.
struct PairingGate {
    static constexpr int limit = 5;
    static constexpr double window = 60;

    // The admitted attempts still inside the window, in the order they were admitted.
    std::vector<double> attempts;

    // Records `now` and answers true when the attempt may go ahead. A refused attempt is not
    // recorded, so refusals do not push the end of the wait further out.
    bool admit(double now);

    friend bool operator==(const PairingGate&, const PairingGate&) = default;
};

}  // namespace duvo
