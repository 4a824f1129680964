#pragma once

#include "DuvoKit/Core/JsonFields.h"
#include "DuvoKit/Core/Uuid.h"

#include <optional>
#include <string>
#include <vector>

namespace duvo {

// One Mac that may open windows here, as a row of the sharing settings shows it. Rows are
// rebuilt from the host controller on every copy; two rows are equal only when every field is.
struct PairedMac {
    Uuid id;
    std::string name;
    std::optional<std::string> model;
    bool connected = false;
    std::vector<std::string> viewing;
    std::optional<Date> lastSeen;
    bool control = false;
    bool sound = false;
    bool clipboard = false;

    // The row's status line at `now`: "connected", "viewing A, B now", "not seen yet" or
    // "last seen 3 min ago", after the model and " · " when there is a model.
    std::string status(Date now) const;
    // "just now" below 90 s (and for a negative count), else minutes below an hour, hours
    // below 36 hours, days after that, each rounded half away from zero.
    static std::string ago(double seconds);

    friend bool operator==(const PairedMac&, const PairedMac&) = default;
};

}  // namespace duvo
