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

// The host's windows in the host serving target, from the top down: a desktop portal's
// dialog, another program's window, the shared application's popup menu, a dialog of the
// shared window and another window of that application, over the shared window. Of these the
// viewer may press on the popup, the dialog and the shared window only.
struct PlacedWindow {
    std::uint32_t id;
    double x, y, width, height;
    std::int32_t pid;
    const char* process;
    bool managed;
    std::uint32_t transientFor;
};
inline constexpr std::uint32_t otherProgram = 5151;
inline constexpr PlacedWindow hostWindows[] = {
    {5353, 150, 150, 200, 100, 5454, "xdg-desktop-portal-gtk", true, 0},
    {otherProgram, 500, 400, 400, 300, 5252, "other", true, 0},
    {4244, 700, 120, 150, 200, windowOwner, "editor", false, 0},
    {4245, 300, 300, 200, 150, windowOwner, "editor", true, sharedWindow},
    {4246, 120, 500, 200, 150, windowOwner, "editor", true, 0},
    {sharedWindow, 100, 100, 800, 600, windowOwner, "editor", true, 0},
};

// The menus the shared application's menu bar reads as.
inline std::vector<MenuEntry> hostMenus() {
    MenuEntry file{.title = "File"};
    file.children = std::vector<MenuEntry>{MenuEntry{.title = "New", .key = "n"}, MenuEntry::separatorEntry(),
                                           MenuEntry{.title = "Close"}};
    return {file, MenuEntry{.title = "Edit"}};
}

}  // namespace duvo::fuzz
