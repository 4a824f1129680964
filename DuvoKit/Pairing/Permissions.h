#pragma once

#include "DuvoKit/Input/InputEvent.h"
#include "DuvoKit/Core/JsonFields.h"

#include <vector>

namespace duvo {

// What one paired viewer may do on a host.
struct Permissions {
    bool control = false;    // use keyboard and mouse; the only flag the input filter reads
    bool clipboard = false;
    bool files = false;      // stored and sent, never set by the host's pairing confirmation
    bool audio = false;

    // The events a viewer may inject: all of them with control, else only releaseAll, so a
    // viewer whose control was taken away can still let go of what it holds.
    std::vector<InputEvent> allowed(const std::vector<InputEvent>& events) const;

    static constexpr auto fields() {
        return std::tuple{field("control", &Permissions::control), field("clipboard", &Permissions::clipboard),
                          field("files", &Permissions::files), field("audio", &Permissions::audio)};
    }
    friend bool operator==(const Permissions&, const Permissions&) = default;
};

}  // namespace duvo
