#pragma once

#include "DuvoKit/Core/Bytes.h"

#include <functional>
#include <memory>
#include <string>

namespace duvo {

// What the viewer sends a host in place of its own voice: one input of this machine, or the
// self-check's 1 kHz tone, turned into sound packets for `send` on the sender's own thread.
class ViewerMicrophone {
public:
    using Send = std::function<void(const Bytes& packet)>;

    // The real sender over the sound server, choosing the recorded channels by level.
    static std::shared_ptr<ViewerMicrophone> make(Send send);

    virtual ~ViewerMicrophone() = default;

    // Records the input with that UID; throws with a readable text when it cannot.
    virtual void start(const std::string& deviceUID) = 0;
    // A beep at the start of every second, or (`steady`) a tone without pause.
    virtual void startTone(bool steady) = 0;
    // Stops recording or the tone and waits for work in flight; nothing is sent afterwards.
    virtual void stop() = 0;

    // The wall-clock time (seconds) at which each second of tone begins; set before the tone
    // starts; called on the tone's thread.
    std::function<void(double time)> onBeep;
};

}  // namespace duvo
