#pragma once

#include "DuvoKit/Input/InputEvent.h"

#include <cstddef>
#include <vector>

namespace duvo {

// How much of one viewer's input for one window is injected. Each injected event holds the
// host's main thread (a typed text the longer the more it types), so a viewer gets at most
// `perMessage` events of one message and `perSecond` units of work in each second; the rest
// is dropped. A person's hands make a few events a message and a few hundred a second.
class InputAllowance {
public:
    static constexpr std::size_t perMessage = 100;
    static constexpr int perSecond = 1000;
    // A typed text costs one unit and one more for each this many bytes begun.
    static constexpr std::size_t textBytesPerUnit = 20;

    static int cost(const InputEvent& event);

    // How many of the events, from the first, pass at `now` (seconds, monotonic); what passes
    // is counted against the second it falls in.
    std::size_t admit(const std::vector<InputEvent>& events, double now);

private:
    double secondStart_ = 0;
    bool started_ = false;
    int spent_ = 0;
};

}  // namespace duvo
