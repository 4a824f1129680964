#pragma once

#include <compare>
#include <cstdint>

namespace duvo {

// One run of the main application. A process id alone is not enough: the kernel hands a freed
// id to a new process, so an instance is its id together with the time it started (clock ticks
// after boot, from the proc file system). A later instance that reuses a handled id is new.
struct Instance {
    std::int32_t pid = 0;
    std::uint64_t started = 0;

    friend auto operator<=>(const Instance&, const Instance&) = default;
};

}  // namespace duvo
