#include "App/Input/MacKeys.h"

#include <array>
#include <string_view>
#include <utility>

namespace duvo::MacKeys {

namespace {

// (virtual key code, Linux input code), by the keys' places on an Apple keyboard.
constexpr std::array<std::pair<std::uint16_t, std::uint16_t>, 118> table{{
    {0x00, 30},  {0x01, 31},  {0x02, 32},  {0x03, 33},  {0x04, 35},  {0x05, 34},  {0x06, 44},  {0x07, 45},
    {0x08, 46},  {0x09, 47},  {0x0A, 86},  {0x0B, 48},  {0x0C, 16},  {0x0D, 17},  {0x0E, 18},  {0x0F, 19},
    {0x10, 21},  {0x11, 20},  {0x12, 2},   {0x13, 3},   {0x14, 4},   {0x15, 5},   {0x16, 7},   {0x17, 6},
    {0x18, 13},  {0x19, 10},  {0x1A, 8},   {0x1B, 12},  {0x1C, 9},   {0x1D, 11},  {0x1E, 27},  {0x1F, 24},
    {0x20, 22},  {0x21, 26},  {0x22, 23},  {0x23, 25},  {0x24, 28},  {0x25, 38},  {0x26, 36},  {0x27, 40},
    {0x28, 37},  {0x29, 39},  {0x2A, 43},  {0x2B, 51},  {0x2C, 53},  {0x2D, 49},  {0x2E, 50},  {0x2F, 52},
    {0x30, 15},  {0x31, 57},  {0x32, 41},  {0x33, 14},  {0x35, 1},
    // Modifiers: right Command, Command, Shift, Caps Lock, Option, Control and the right ones.
    {0x36, 126}, {0x37, 125}, {0x38, 42},  {0x39, 58},  {0x3A, 56},  {0x3B, 29},  {0x3C, 54},  {0x3D, 100},
    {0x3E, 97},
    {0x40, 187}, {0x41, 83},  {0x43, 55},  {0x45, 78},
    // Keypad Clear sits where a PC keyboard has Num Lock.
    {0x47, 69},  {0x48, 115}, {0x49, 114}, {0x4A, 113}, {0x4B, 98},  {0x4C, 96},  {0x4E, 74},  {0x4F, 188},
    {0x50, 189}, {0x51, 117}, {0x52, 82},  {0x53, 79},  {0x54, 80},  {0x55, 81},  {0x56, 75},  {0x57, 76},
    {0x58, 77},  {0x59, 71},  {0x5A, 190}, {0x5B, 72},  {0x5C, 73},  {0x5D, 124}, {0x5E, 89},  {0x5F, 95},
    {0x60, 63},  {0x61, 64},  {0x62, 65},  {0x63, 61},  {0x64, 66},  {0x65, 67},
    // Eisu and Kana are the Lang2 and Lang1 keys.
    {0x66, 123}, {0x67, 87},  {0x68, 122}, {0x69, 183}, {0x6A, 186}, {0x6B, 184}, {0x6D, 68},  {0x6F, 88},
    // Help sits where a PC keyboard has Insert.
    {0x71, 185}, {0x72, 110}, {0x73, 102}, {0x74, 104}, {0x75, 111}, {0x76, 62},  {0x77, 107}, {0x78, 60},
    {0x79, 109}, {0x7A, 59},  {0x7B, 105}, {0x7C, 106}, {0x7D, 108}, {0x7E, 103},
}};

// The key of the US layout at each Mac code from 0 on; a space marks a code that is no
// character key.
constexpr std::string_view usKeys = "asdfhgzxcv bqweryt123465=97-80]ou[ip lj'k;\\,/nm.  `";
// The US layout's unshifted key of each shifted ASCII character.
constexpr std::string_view usShifted = "~!@#$%^&*()_+{}|:\"<>?";
constexpr std::string_view usUnshifted = "`1234567890-=[]\\;',./";

}  // namespace

std::optional<char32_t> label(std::uint16_t macCode) {
    if (macCode >= usKeys.size() || usKeys[macCode] == ' ') return std::nullopt;
    return char32_t(usKeys[macCode]);
}

std::optional<std::uint16_t> labelled(char32_t character) {
    if (character <= U' ' || character >= 0x7F) return std::nullopt;
    char wanted = char(character);
    if (wanted >= 'A' && wanted <= 'Z') wanted = char(wanted - 'A' + 'a');
    if (const auto shifted = usShifted.find(wanted); shifted != std::string_view::npos) wanted = usUnshifted[shifted];
    const auto found = usKeys.find(wanted);
    if (found == std::string_view::npos) return std::nullopt;
    return std::uint16_t(found);
}

std::optional<std::uint16_t> evdev(std::uint16_t macCode) {
    for (const auto& [mac, input] : table) {
        if (mac == macCode) return input;
    }
    return std::nullopt;
}

std::optional<std::uint8_t> xKeycode(std::uint16_t macCode) {
    const auto code = evdev(macCode);
    if (!code || *code + 8 > 255) return std::nullopt;
    return std::uint8_t(*code + 8);
}

std::optional<std::uint16_t> fromXKeycode(std::uint32_t xKeycode) {
    if (xKeycode < 8) return std::nullopt;
    for (const auto& [mac, input] : table) {
        if (input == xKeycode - 8) return mac;
    }
    return std::nullopt;
}

}  // namespace duvo::MacKeys
