#pragma once

#include <cstdint>
#include <optional>

// The viewer sends macOS virtual key codes; the host presses the X key in the same place on
// the keyboard. X servers with evdev keycodes number a key as its Linux input code plus 8.
// Command is Super, Option is Alt.
namespace duvo::MacKeys {

// The Linux input (evdev) code of a virtual key code; none for a code no key has, and for
// Function, whose Linux code lies beyond what X keycodes can carry.
std::optional<std::uint16_t> evdev(std::uint16_t macCode);
// The X keycode (evdev + 8) of a virtual key code; none when there is no such key.
std::optional<std::uint8_t> xKeycode(std::uint16_t macCode);
// Back: the virtual key code of a key the viewer's keyboard reports by its X keycode (evdev +
// 8), so that the host presses the key in the same place; none for a key the Mac lacks.
std::optional<std::uint16_t> fromXKeycode(std::uint32_t xKeycode);

}  // namespace duvo::MacKeys
