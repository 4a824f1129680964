#pragma once

#include "DuvoKit/Core/JsonFields.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace duvo {

// One menu item with its submenu; an application's menus are a list of these.
struct MenuEntry {
    std::string title;
    bool enabled = true;  // false by default for a separator
    bool separator = false;
    bool checked = false;
    std::string key;             // the key-equivalent character
    std::int64_t modifiers = 0;  // 1 Shift, 2 Option, 4 Control, 8 no Command; 0 is Command alone
    std::int64_t glyph = 0;
    // Present (maybe empty) for an item that opens a submenu, absent otherwise.
    std::optional<std::vector<MenuEntry>> children;

    struct Shortcut {
        bool command = false;
        bool shift = false;
        bool option = false;
        bool control = false;
        friend bool operator==(const Shortcut&, const Shortcut&) = default;
    };

    // Menu trees deeper than this come from no real application; reading one fails the message
    // instead of recursing without bound on input from the other machine.
    static constexpr int maximumDepth = 64;

    static const MenuEntry& separatorEntry();

    // Entries in this subtree, itself included.
    std::int64_t count() const;
    Shortcut shortcut() const;

    static std::optional<MenuEntry> entry(const std::vector<int64_t>& path, const std::vector<MenuEntry>& menus);
    // Index paths of the items a person can choose, depth first, in menu order.
    static std::vector<std::vector<int64_t>> pickable(const std::vector<MenuEntry>& menus,
                                                      const std::vector<int64_t>& below = {});

    friend bool operator==(const MenuEntry&, const MenuEntry&) = default;
};

// Compact coding: one-letter members, each written only when it differs from its default.
template <>
struct JsonCoding<MenuEntry> {
    static Json encode(const MenuEntry& entry);
    static MenuEntry decode(const Json& value);
};

}  // namespace duvo
