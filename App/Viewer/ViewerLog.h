#pragma once
// What the viewer's sources share to write their lines of the event log.

#include "DuvoKit/Core/Uuid.h"
#include "DuvoPlatform/Support/EventLog.h"

#include <algorithm>
#include <cctype>
#include <string>

namespace duvo {

inline void viewerLog(const std::string& message) { EventLog::write("viewer", message); }

// A session's id as its lines show it: the first eight digits, in lower case.
inline std::string tag(const Uuid& id) {
    std::string prefix = id.text().substr(0, 8);
    std::transform(prefix.begin(), prefix.end(), prefix.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return prefix;
}

}  // namespace duvo
