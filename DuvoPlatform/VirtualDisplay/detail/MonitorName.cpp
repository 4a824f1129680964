/*
 * Packs a monitor's identity into one line of text and reads it back. text() writes the prefix,
 * four hex fields and a cleaned label; parse() splits at the first space and then at the dashes,
 * and refuses a name unless exactly five parts are there and all four numbers read. A label that
 * had to be cleaned or cut does not come back as it was given.
 */
#include "DuvoPlatform/VirtualDisplay/detail/MonitorName.h"

#include "DuvoKit/Core/Utf8.h"

#include <cstdio>

namespace duvo {

namespace {

constexpr std::string_view prefix = "DUVO";

std::string cleanLabel(std::string_view label) {
    std::string clean;
    for (unsigned char byte : label) {
        // Only ASCII control codes match here; the bytes of multi-byte UTF-8 characters are 0x80
        // or more and pass.
        if (byte < 0x20 || byte == 0x7f) continue;
        clean.push_back(static_cast<char>(byte));
    }
    // A character is never split.
    return std::string(Utf8::prefix(clean, MonitorName::labelLimit));
}

std::optional<uint32_t> parseHex(std::string_view text) {
    // Eight hex digits are the most that 32 bits hold, so the sum below cannot overflow; 2A reads
    // as 2 * 16 + 10 = 42.
    if (text.empty() || text.size() > 8) return std::nullopt;
    uint32_t value = 0;
    for (char c : text) {
        uint32_t digit;
        if (c >= '0' && c <= '9') digit = c - '0';
        else if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
        else if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
        else return std::nullopt;
        value = value * 16 + digit;
    }
    return value;
}

}  // namespace

std::string MonitorName::text() const {
    char head[64];
    std::snprintf(head, sizeof head, "DUVO-%04X-%04X-%08X-%08X", vendor, model, serial, ownerToken);
    std::string name = head;
    std::string clean = cleanLabel(label);
    if (!clean.empty()) name += " " + clean;
    return name;
}

std::optional<MonitorName> MonitorName::parse(std::string_view text) {
    std::string_view head = text;
    std::string_view label;
    // Only the head is split at dashes, so a label may hold dashes and further spaces.
    if (auto space = text.find(' '); space != std::string_view::npos) {
        head = text.substr(0, space);
        label = text.substr(space + 1);
    }
    std::string_view parts[5];
    std::size_t count = 0;
    while (count < 5) {
        auto dash = head.find('-');
        parts[count++] = head.substr(0, dash);
        if (dash == std::string_view::npos) {
            head = {};
            break;
        }
        head.remove_prefix(dash + 1);
        if (count == 5) return std::nullopt;  // a sixth part
    }
    if (count != 5 || parts[0] != prefix) return std::nullopt;
    auto vendor = parseHex(parts[1]);
    auto model = parseHex(parts[2]);
    auto serial = parseHex(parts[3]);
    auto token = parseHex(parts[4]);
    if (!vendor || !model || !serial || !token) return std::nullopt;
    return MonitorName{*vendor, *model, *serial, *token, std::string(label)};
}

}  // namespace duvo
