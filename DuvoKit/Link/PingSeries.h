#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace duvo {

// What the `ping` command printed: packets sent and the round trips of its reply lines.
struct PingSeries {
    std::int64_t sent = 0;            // always greater than 0
    std::vector<double> roundTrips;  // milliseconds, in the order of the output

    // No value unless the output holds a "packets transmitted" line with more than 0 packets.
    static std::optional<PingSeries> parse(std::string_view pingOutput);

    // The share of packets without a reply; negative when duplicate replies outnumber them.
    double loss() const;
    std::optional<double> percentile(double p) const;

    friend bool operator==(const PingSeries&, const PingSeries&) = default;
};

}  // namespace duvo
