#pragma once

#include <optional>
#include <string>
#include <string_view>

// The systemd --user unit that starts the watchdog once per login session. The watchdog applies
// its own restart rule to the main application, so the unit itself never restarts anything.
namespace duvo::WatchdogUnit {

// The unit's file name in the user's systemd folder.
inline constexpr std::string_view fileName = "com.fenwarik.duvo.watchdog.service";

// The unit's text for the watchdog at `executable` (an absolute path). The path is quoted and
// escaped for systemd's command-line syntax, "%" and "$" included, so no part of it is read as
// a specifier, a variable or a second argument. No value for a relative path or one holding a
// control character or a byte that is not UTF-8.
std::optional<std::string> text(std::string_view executable);

}  // namespace duvo::WatchdogUnit
