#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace duvo {

// What the host's injector holds on the X server for viewers: keys and pointer buttons it
// pressed and has not let go of, and spare keycodes it bound to characters for typing. X keeps
// an injected key down, and a binding in place, after the client that made it is gone, so the
// injector keeps this record in a file beside the run marker, and a start after a crash lets
// go of what it names.
struct HeldInput {
    std::set<std::uint8_t> keys;                     // X keycodes
    std::set<std::uint8_t> buttons;                  // X pointer buttons
    std::map<std::uint8_t, std::uint32_t> bindings;  // keycode → the key symbol bound to it

    bool empty() const { return keys.empty() && buttons.empty() && bindings.empty(); }
    bool operator==(const HeldInput&) const = default;

    // One line per entry: "key 50", "button 1", "bind 200 0x10020ac".
    std::string text() const;
    // Lines it cannot read are left out: a torn record releases what it still names.
    static HeldInput parse(std::string_view text);

    // "Library/Application Support/Duvo/held-input" under the home folder ($HOME), beside the
    // run marker; no value when HOME is unset or not an absolute path.
    static std::optional<std::filesystem::path> url();
};

}  // namespace duvo
