/*
 * Reads and writes menu trees as JSON with one-letter keys, and finds items in them by paths of
 * zero-based child indexes. Encoding leaves out each member that equals the default decodeEntry
 * fills in, so the two must change together. A path from pickable leads entry back to the same
 * item only while the menus are unchanged.
 */
#include "DuvoKit/Protocol/MenuEntry.h"

#include "DuvoKit/Core/Json.h"

namespace duvo {
namespace {

// The entry passed to decode has depth 1 and each child list adds one. The check comes before
// anything is read, so it bounds the recursion on received data.
MenuEntry decodeEntry(const Json& value, int depth) {
    if (depth > MenuEntry::maximumDepth) {
        throw JsonError::dataCorrupted("The menu tree is nested too deeply.");
    }
    expectObject(value);
    MenuEntry entry;
    entry.separator = optional<bool>(value, "s").value_or(false);
    // The default depends on the separator flag read just above, so that member has to be read
    // first.
    entry.enabled = optional<bool>(value, "e").value_or(!entry.separator);
    entry.title = optional<std::string>(value, "t").value_or("");
    entry.checked = optional<bool>(value, "c").value_or(false);
    entry.key = optional<std::string>(value, "k").value_or("");
    entry.modifiers = optional<std::int64_t>(value, "m").value_or(0);
    entry.glyph = optional<std::int64_t>(value, "g").value_or(0);
    auto children = value.find("i");
    // A null "i" counts as missing and leaves an item without children; an empty array gives an
    // empty submenu.
    if (children != value.end() && !children->is_null()) {
        if (!children->is_array()) {
            throw JsonError::typeMismatch("i: Expected an array but found " + describeType(*children) + ".");
        }
        std::vector<MenuEntry> list;
        list.reserve(children->size());
        for (const auto& child : *children) list.push_back(decodeEntry(child, depth + 1));
        entry.children = std::move(list);
    }
    return entry;
}

// All levels share one `path`: each item pushes its index and pops it again, so the caller's
// prefix is intact on return. An item with a child list is never listed itself, only what lies
// below it.
void collectPickable(const std::vector<MenuEntry>& menus, std::vector<int64_t>& path,
                     std::vector<std::vector<int64_t>>& out) {
    for (std::size_t i = 0; i < menus.size(); ++i) {
        const MenuEntry& item = menus[i];
        path.push_back(static_cast<int64_t>(i));
        if (item.children) {
            collectPickable(*item.children, path, out);
        } else if (item.enabled && !item.separator && !item.title.empty()) {
            out.push_back(path);
        }
        path.pop_back();
    }
}

}  // namespace

const MenuEntry& MenuEntry::separatorEntry() {
    static const MenuEntry separator = [] {
        MenuEntry entry;
        entry.enabled = false;
        entry.separator = true;
        return entry;
    }();
    return separator;
}

// Counts the entry itself and everything below it: an item with two plain children gives 3.
std::int64_t MenuEntry::count() const {
    std::int64_t total = 1;
    if (children) {
        for (const auto& child : *children) total += child.count();
    }
    return total;
}

// Bit 8 means "without command", the reverse of the other bits: 0 is command alone, and 9 (8 + 1)
// is shift without command.
MenuEntry::Shortcut MenuEntry::shortcut() const {
    return {.command = (modifiers & 8) == 0,
            .shift = (modifiers & 1) != 0,
            .option = (modifiers & 2) != 0,
            .control = (modifiers & 4) != 0};
}

// Path {1, 0} gives the first child of the second menu. An empty path, an index out of range or a
// step below an item without children gives nullopt.
std::optional<MenuEntry> MenuEntry::entry(const std::vector<int64_t>& path, const std::vector<MenuEntry>& menus) {
    const std::vector<MenuEntry>* level = &menus;
    for (std::size_t depth = 0; depth < path.size(); ++depth) {
        const int64_t index = path[depth];
        if (index < 0 || static_cast<std::uint64_t>(index) >= level->size()) return std::nullopt;
        const MenuEntry& item = (*level)[static_cast<std::size_t>(index)];
        if (depth + 1 == path.size()) return item;
        if (!item.children) return std::nullopt;
        level = &*item.children;
    }
    return std::nullopt;
}

// `below` is put in front of every path: with {2}, the first item of `menus` is listed as {2, 0}.
std::vector<std::vector<int64_t>> MenuEntry::pickable(const std::vector<MenuEntry>& menus,
                                                      const std::vector<int64_t>& below) {
    std::vector<std::vector<int64_t>> out;
    std::vector<int64_t> path = below;
    collectPickable(menus, path, out);
    return out;
}

Json JsonCoding<MenuEntry>::encode(const MenuEntry& entry) {
    Json object = Json::object();
    if (!entry.title.empty()) object["t"] = entry.title;
    // Written only when it differs from the decoder's default of !separator: a disabled ordinary
    // item gets "e": false, an enabled one gets nothing.
    if (entry.enabled == entry.separator) object["e"] = entry.enabled;
    if (entry.separator) object["s"] = true;
    if (entry.checked) object["c"] = true;
    if (!entry.key.empty()) object["k"] = entry.key;
    if (entry.modifiers != 0) object["m"] = entry.modifiers;
    if (entry.glyph != 0) object["g"] = entry.glyph;
    if (entry.children) {
        Json list = Json::array();
        for (const auto& child : *entry.children) list.push_back(encode(child));
        object["i"] = std::move(list);
    }
    return object;
}

MenuEntry JsonCoding<MenuEntry>::decode(const Json& value) {
    return decodeEntry(value, 1);
}

}  // namespace duvo
