#pragma once

#include "DuvoKit/Core/Uuid.h"

#include <algorithm>
#include <cctype>
#include <string>

namespace duvo {

// What the host's log lines about one session begin with: "session ", the first eight
// characters of its id in lower case, ": ".
inline std::string sessionPrefix(const Uuid& session) {
    auto text = session.text().substr(0, 8);
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return "session " + text + ": ";
}

}  // namespace duvo
