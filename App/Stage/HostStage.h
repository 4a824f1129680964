#pragma once

#include "DuvoKit/Core/Geometry.h"

#include <cstdint>
#include <optional>
#include <string>

namespace duvo {

// The host's handles on other applications' windows: moving and resizing them, bringing one
// to the front, and reading a window's frame and owner. A window is named by its X client
// window id, a process by its id; frames are outer frames (decorations included) in root
// coordinates. On X11 these calls return as soon as the server has the request, so they are
// synchronous; the window manager applies a move or resize a moment later.
namespace HostStage {

// Moves the window's top-left to `to`; false when the window does not exist or is not the
// process's own.
bool move(std::uint32_t window, std::int32_t pid, Point to);
// Gives the window's outer frame that size; false likewise, and for a size that is not positive.
bool resize(std::uint32_t window, std::int32_t pid, Size size);
// Brings the process's window titled `title` (else its first window) to the current desktop,
// un-minimised, and asks the window manager to activate it, which raises it. False when the
// process has no window: X11 has no application to make frontmost without one.
bool bringOnStage(std::int32_t pid, const std::string& title);
// The frame from the X server, or none.
std::optional<Rect> ownFrame(std::uint32_t window);
// The window's content size (its frame less the decorations), or none: the size its capture has.
std::optional<Size> contentSize(std::uint32_t window);
// The frame as the window list shows it: on X11 the same reading as ownFrame, since no
// Stage Manager shows windows reduced.
std::optional<Rect> listedFrame(std::uint32_t window);
// The owning process (_NET_WM_PID), or none.
std::optional<std::int32_t> owner(std::uint32_t window);
// Keeps a staged window on every desktop, so a desktop switch never unmaps it, or puts it
// back on the current desktop.
bool stick(std::uint32_t window, bool sticky);

}  // namespace HostStage

}  // namespace duvo
