#pragma once

// What the host and viewer serving targets set up, shared with the seed writer so that its
// seeds name the same window, session and records.

#include "DuvoKit/Protocol/MenuEntry.h"

#include <cstdint>
#include <vector>

namespace duvo::fuzz {

// Record tags of the serving targets (taken modulo 4): a message from the other machine (its
// frame's JSON text), a step of the clock (the first byte in eighths of a second), or a turn
// of the event loop.
enum ServeStep : std::uint8_t { served = 0, clockStep = 2, loopTurn = 3 };

// The window the viewer has open on the host, and the process it belongs to.
constexpr std::uint32_t sharedWindow = 4242;
constexpr std::int32_t windowOwner = 4343;

// The menus the shared application's menu bar reads as.
inline std::vector<MenuEntry> hostMenus() {
    MenuEntry file{.title = "File"};
    file.children = std::vector<MenuEntry>{MenuEntry{.title = "New", .key = "n"}, MenuEntry::separatorEntry(),
                                           MenuEntry{.title = "Close"}};
    return {file, MenuEntry{.title = "Edit"}};
}

}  // namespace duvo::fuzz
