#pragma once

#include <string>

namespace duvo {

// One application whose windows this machine never shares: its desktop-file id (the key the
// host's list holds) and the name shown for it.
struct NeverShareApp {
    std::string bundleID;
    std::string name;

    friend bool operator==(const NeverShareApp&, const NeverShareApp&) = default;
};

}  // namespace duvo
