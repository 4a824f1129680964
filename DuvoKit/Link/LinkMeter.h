#pragma once

#include <cstdint>
#include <optional>

namespace duvo {

// The viewer's meter that turns the arrival times of the link test's messages into a rate.
// The first message's arrival starts the measurement, so its bytes do not count.
class LinkMeter {
public:
    // One `linkTest` message: its index and the test's count as sent, its filler length in
    // bytes and its arrival time (seconds). Gives the rate in Mbit/s after the last message of
    // a complete test, else none; the meter starts afresh after every last message.
    std::optional<double> add(std::int64_t index, std::int64_t count, std::int64_t bytes, double time);

    std::optional<double> first() const { return first_; }
    std::optional<double> last() const { return last_; }
    std::int64_t bytesAfterFirst() const { return bytesAfterFirst_; }
    std::int64_t received() const { return received_; }

private:
    std::optional<double> first_;
    std::optional<double> last_;
    std::int64_t bytesAfterFirst_ = 0;
    std::int64_t received_ = 0;
};

}  // namespace duvo
