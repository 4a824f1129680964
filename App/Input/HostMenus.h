#pragma once

#include "DuvoKit/Protocol/MenuEntry.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace duvo {

// An application's menu bar read through AT-SPI into `MenuEntry` trees, and one of its items
// pressed by index path and title. libatspi is not thread-safe: every read and press runs,
// one at a time in the order asked, on the one "com.fenwarik.duvo.menus" queue; results come
// back on the main thread.
class HostMenus {
public:
    HostMenus() = delete;

    struct Pressed {
        enum class Kind { failed, pressed, greyed, busy, gone };
        Kind kind = Kind::gone;
        std::int32_t code = 0;  // the GError code of a failed press
        friend bool operator==(const Pressed&, const Pressed&) = default;
    };

    struct Read {
        std::vector<MenuEntry> menus;
        double seconds = 0;
    };

    // Items read per menu bar, shared by the whole tree; submenus this deep are not read.
    static constexpr int budget = 4000;
    static constexpr int depth = 6;
    // How long one AT-SPI call may wait for the application.
    static constexpr int timeoutMilliseconds = 500;
    static constexpr const char* queueLabel = "com.fenwarik.duvo.menus";

    static void read(std::int32_t pid, std::function<void(Read)> done);
    static void press(std::int32_t pid, std::vector<std::int64_t> path, std::string title,
                      std::function<void(Pressed)> done);

    // Whether the accessibility registry answers: what "trusted for Accessibility" means here.
    static bool available();

    // A key binding as toolkits write it, "Ctrl+Shift+C" (Qt) or GTK's
    // "c;<Alt>e:c;<Primary><Shift>c" (its third field), as the item's key and modifiers:
    // 1 Shift, 2 Option, 4 Control, 8 no Command (no Super).
    struct Shortcut {
        std::string key;
        std::int64_t modifiers = 0;
        friend bool operator==(const Shortcut&, const Shortcut&) = default;
    };
    static std::optional<Shortcut> shortcut(std::string_view binding);
};

std::string_view rawValue(HostMenus::Pressed::Kind kind);

}  // namespace duvo
