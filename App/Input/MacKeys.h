#pragma once

#include <cstdint>
#include <optional>

// The viewer sends macOS virtual key codes. A key without a character is the X key in the same
// place on the keyboard; a character key is named by its label, as the key of the US layout
// that carries it, and the host presses whichever of its own keys makes that character. X
// servers with evdev keycodes number a key as its Linux input code plus 8. Command is Super,
// Option is Alt.
namespace duvo::MacKeys {

// The Linux input (evdev) code of a virtual key code; none for a code no key has, and for
// Function, whose Linux code lies beyond what X keycodes can carry.
std::optional<std::uint16_t> evdev(std::uint16_t macCode);
// The X keycode (evdev + 8) of a virtual key code; none when there is no such key.
std::optional<std::uint8_t> xKeycode(std::uint16_t macCode);
// Back: the virtual key code of a key the viewer's keyboard reports by its X keycode (evdev +
// 8), so that the host presses the key in the same place; none for a key the Mac lacks.
std::optional<std::uint16_t> fromXKeycode(std::uint32_t xKeycode);

// The character a character key's code names: what that key of the US layout types without
// Shift (a lowercase letter, a digit, a mark); none for other codes.
std::optional<char32_t> label(std::uint16_t macCode);
// Back: the code of the US layout's key that types the character, with Shift or without;
// none for a character that layout lacks.
std::optional<std::uint16_t> labelled(char32_t character);

}  // namespace duvo::MacKeys
