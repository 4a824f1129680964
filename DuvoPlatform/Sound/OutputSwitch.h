#pragma once

#include <string_view>

namespace duvo {

// Sends the whole computer's sound to a viewer by making Duvo Speaker the default output, and
// brings the person's own output back afterwards, also after a crash in between: the output
// from before is remembered in the settings ("DuvoOutputBefore") until it is given back.
// Linux has no separate alert output; its entry is stored empty and skipped.
class OutputSwitch {
public:
    OutputSwitch() = delete;

    // True when the default output now is Duvo Speaker.
    static bool take();

    // Restores the remembered output when the default is still Duvo Speaker; `reason` goes
    // into the log only.
    static void giveBack(std::string_view reason);
};

}  // namespace duvo
