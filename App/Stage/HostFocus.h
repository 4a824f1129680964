#pragma once

#include <cstdint>
#include <optional>
#include <utility>

namespace duvo {

// The process id and client window of the window that holds the keyboard focus.
struct FrontWindow {
    std::int32_t pid = 0;
    std::uint32_t window = 0;
    friend bool operator==(const FrontWindow&, const FrontWindow&) = default;
};

// Making one window of a process the key window without raising it, so that synthetic input
// and menu presses reach it where it stands (usually on its stage display). On X11 the
// "frontmost application" is the owner of the window holding the keyboard focus.
namespace HostFocus {

// Sets the keyboard focus on the window (plus WM_TAKE_FOCUS when it takes part in that
// protocol) and never asks the window manager to activate it, which would raise it. True
// only when the focus was taken: read back with isKey.
bool focus(std::int32_t pid, std::uint32_t window);
// True when the window holds the keyboard focus and belongs to the process.
bool isKey(std::int32_t pid, std::uint32_t window);
// The focused window and its process; none when no client window has the focus or it does
// not name its process.
std::optional<FrontWindow> front();

}  // namespace HostFocus

}  // namespace duvo
