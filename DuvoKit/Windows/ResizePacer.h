#pragma once

#include "DuvoKit/Core/Geometry.h"

#include <cstdint>
#include <limits>
#include <optional>

namespace duvo {

// The viewer's pacing of window-size requests, and what it learns from the host's answers.
class ResizePacer {
public:
    // Requests of a live resize are sent at most this often (seconds).
    static constexpr double interval = 0.05;

    // The smallest content size the host's application has been found to accept.
    struct Minimum {
        std::optional<double> width;
        std::optional<double> height;
        friend bool operator==(const Minimum&, const Minimum&) = default;
    };

    // The window's content size changed (points); `final` marks the end of a live resize.
    // Gives the rounded size to request, numbered `number()`, or none.
    std::optional<Size> send(Size size, double now, bool final);
    // An answer: the size the host's window took for request `number`. Gives the new minimum
    // content size when the answer taught one, else none.
    std::optional<Size> learn(Size accepted, std::int64_t number);
    // Outside a live resize: the size to give the viewer's window when the answer to the latest
    // request differs from it by more than half a point.
    std::optional<Size> snap(Size to, std::int64_t number, Size current) const;

    std::int64_t number() const { return number_; }
    const Minimum& minimum() const { return minimum_; }

private:
    double lastSent_ = -std::numeric_limits<double>::infinity();
    std::optional<Size> lastSize_;
    std::int64_t number_ = 0;
    Minimum minimum_;
};

}  // namespace duvo
