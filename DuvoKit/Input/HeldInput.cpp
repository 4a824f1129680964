/*
 * Turns the record of held input into lines of text and back, and builds the path of its file
 * without opening it. text writes keys and buttons in decimal and symbols in hexadecimal; parse
 * expects the same bases and skips a line that fails its checks, then goes on with the next.
 */
#include "DuvoKit/Input/HeldInput.h"

#include <charconv>
#include <cstdio>
#include <cstdlib>

namespace duvo {

namespace {

// Takes the whole word or nothing: an empty word, a sign, trailing characters, overflow or a value
// above largest all fail. from_chars does not accept a 0x prefix, so it is required and cut off
// first.
std::optional<std::uint64_t> number(std::string_view word, int base, std::uint64_t largest) {
    if (base == 16) {
        if (!word.starts_with("0x")) return std::nullopt;
        word.remove_prefix(2);
    }
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(word.data(), word.data() + word.size(), value, base);
    if (error != std::errc() || end != word.data() + word.size() || word.empty() || value > largest) return std::nullopt;
    return value;
}

}  // namespace

std::string HeldInput::text() const {
    std::string out;
    for (std::uint8_t key : keys) out += "key " + std::to_string(key) + "\n";
    for (std::uint8_t button : buttons) out += "button " + std::to_string(button) + "\n";
    for (const auto& [key, symbol] : bindings) {
        char line[48];
        std::snprintf(line, sizeof line, "bind %u 0x%x\n", unsigned(key), unsigned(symbol));
        out += line;
    }
    return out;
}

HeldInput HeldInput::parse(std::string_view text) {
    HeldInput held;
    while (!text.empty()) {
        const auto end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        std::string_view words[3];
        std::size_t count = 0;
        // Counting runs on to a fourth word, though only three are stored, so that a line with
        // extra words matches no form. Repeated spaces give empty words, which do not count.
        while (!line.empty() && count < 4) {
            const auto space = line.find(' ');
            const auto word = line.substr(0, space);
            line = space == std::string_view::npos ? std::string_view() : line.substr(space + 1);
            if (word.empty()) continue;
            if (count < 3) words[count] = word;
            ++count;
        }
        if (count == 2 && words[0] == "key") {
            // X keycodes start at 8, and the limit of 255 makes the cast to one byte lossless.
            if (auto key = number(words[1], 10, 255); key && *key >= 8) held.keys.insert(std::uint8_t(*key));
        } else if (count == 2 && words[0] == "button") {
            if (auto button = number(words[1], 10, 255); button && *button >= 1) held.buttons.insert(std::uint8_t(*button));
        } else if (count == 3 && words[0] == "bind") {
            const auto key = number(words[1], 10, 255);
            const auto symbol = number(words[2], 16, 0x1FFFFFFF);
            // A later line for the same key replaces the earlier symbol, while 0, which is X's
            // NoSymbol, is never recorded.
            if (key && *key >= 8 && symbol && *symbol != 0) held.bindings[std::uint8_t(*key)] = std::uint32_t(*symbol);
        }
    }
    return held;
}

std::optional<std::filesystem::path> HeldInput::url() {
    const char* home = std::getenv("HOME");
    if (!home || home[0] != '/') return std::nullopt;
    return std::filesystem::path(home) / "Library" / "Application Support" / "Duvo" / "held-input";
}

}  // namespace duvo
