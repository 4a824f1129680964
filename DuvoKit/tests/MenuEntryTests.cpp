/*
 * Checks the short JSON form of menu entries, the index paths that address them, and the time
 * limits in NewWindows. Two small builders assemble entries and nested menus, which are then sent
 * through JSON and back, or listed and looked up by path. A path holds one position per level, and
 * listing and lookup must count positions the same way.
 */
#include "DuvoKit/Core/Json.h"
#include "DuvoKit/Protocol/MenuEntry.h"
#include "DuvoKit/Windows/NewWindows.h"

#include <gtest/gtest.h>

namespace duvo {
namespace {

MenuEntry item(std::string title, bool enabled = true) {
    MenuEntry entry;
    entry.title = std::move(title);
    entry.enabled = enabled;
    return entry;
}

// Sets children even when the list is empty, which makes the entry a submenu; item() leaves them
// unset.
MenuEntry menu(std::string title, std::vector<MenuEntry> children) {
    MenuEntry entry = item(std::move(title));
    entry.children = std::move(children);
    return entry;
}

TEST(MenuEntry, CompactForm) {
    // A separator is disabled by default, so its "e" is written when it is enabled; other entries
    // write it when they are disabled.
    MenuEntry enabledSeparator = MenuEntry::separatorEntry();
    enabledSeparator.enabled = true;
    MenuEntry everything = menu("Edit", {});
    everything.checked = true;
    everything.key = "c";
    everything.modifiers = 9;
    everything.glyph = 23;
    const struct {
        MenuEntry entry;
        const char* json;
    } cases[] = {
        {MenuEntry{}, "{}"},
        {MenuEntry::separatorEntry(), R"({"s":true})"},
        {enabledSeparator, R"({"e":true,"s":true})"},
        {item("Copy"), R"({"t":"Copy"})"},
        {item("Paste", false), R"({"e":false,"t":"Paste"})"},
        {everything, R"({"c":true,"g":23,"i":[],"k":"c","m":9,"t":"Edit"})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        EXPECT_EQ(dumpJson(toJson(c.entry)), c.json);
        EXPECT_EQ(fromJson<MenuEntry>(parseJson(c.json)), c.entry);
    }
    // A null reads like a missing field and an unknown key is ignored, but a value of the wrong
    // type throws.
    EXPECT_EQ(fromJson<MenuEntry>(parseJson(R"({"t":null,"s":true,"other":1})")), MenuEntry::separatorEntry());
    EXPECT_THROW(fromJson<MenuEntry>(parseJson(R"({"t":5})")), JsonError);
    EXPECT_THROW(fromJson<MenuEntry>(parseJson(R"({"i":{}})")), JsonError);
}

TEST(MenuEntry, EmptyChildrenDifferFromNone) {
    const MenuEntry withEmpty = menu("Recent", {});
    EXPECT_NE(withEmpty, item("Recent"));
    // The count includes the entry itself. An empty submenu still is not an item to pick.
    EXPECT_EQ(withEmpty.count(), 1);
    EXPECT_TRUE(MenuEntry::pickable({withEmpty}).empty());
}

TEST(MenuEntry, ShortcutBits) {
    MenuEntry entry;
    EXPECT_EQ(entry.shortcut(), (MenuEntry::Shortcut{.command = true}));
    // 9 is 8 + 1: the 8 takes away command, which is otherwise on, and the 1 adds shift.
    entry.modifiers = 9;
    EXPECT_EQ(entry.shortcut(), (MenuEntry::Shortcut{.command = false, .shift = true}));
    // 6 is 4 + 2, option and control; without the 8, command stays.
    entry.modifiers = 6;
    EXPECT_EQ(entry.shortcut(), (MenuEntry::Shortcut{.command = true, .option = true, .control = true}));
}

TEST(MenuEntry, PathsAndPickableItems) {
    const std::vector<MenuEntry> menus = {
        menu("File", {item("New"), MenuEntry::separatorEntry(), menu("Open Recent", {item("a.txt", false)}), item("")}),
        item("Plain"),
    };
    // Separators, disabled or untitled items and the submenus themselves are left out, yet they
    // keep their positions.
    EXPECT_EQ(MenuEntry::pickable(menus), (std::vector<std::vector<int64_t>>{{0, 0}, {1}}));
    // The second argument is put in front of each path: 3, then 0 for File and 0 for New.
    EXPECT_EQ(MenuEntry::pickable({menus[0]}, {3}), (std::vector<std::vector<int64_t>>{{3, 0, 0}}));
    // Lookup does not filter: the disabled a.txt is found, with the separator counted as position
    // 1.
    EXPECT_EQ(MenuEntry::entry({0, 2, 0}, menus)->title, "a.txt");
    EXPECT_EQ(MenuEntry::entry({1}, menus)->title, "Plain");
    EXPECT_FALSE(MenuEntry::entry({}, menus));
    EXPECT_FALSE(MenuEntry::entry({1, 0}, menus));
    EXPECT_FALSE(MenuEntry::entry({-1}, menus));
    EXPECT_FALSE(MenuEntry::entry({2}, menus));
    // File itself, its four children and a.txt.
    EXPECT_EQ(menus[0].count(), 6);
}

TEST(NewWindows, TimingRules) {
    // The limit of 10 is inclusive, and the second time must not come before the first.
    EXPECT_TRUE(NewWindows::follows(100, 110));
    EXPECT_FALSE(NewWindows::follows(100, 110.001));
    EXPECT_FALSE(NewWindows::follows(100, 99.9));
    EXPECT_FALSE(NewWindows::follows(std::nullopt, 100));
    // A gap of up to 3 counts in either order.
    EXPECT_TRUE(NewWindows::replaces(10, 13));
    EXPECT_TRUE(NewWindows::replaces(13, 10));
    EXPECT_FALSE(NewWindows::replaces(10, 13.001));
}

}  // namespace
}  // namespace duvo
