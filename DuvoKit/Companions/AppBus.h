#pragma once

#include <string_view>

// Where the main application and its companion programs meet on the user's session bus. The
// main application owns `name` while it runs; the watchdog takes the loss of that name as the
// application's end, and a Dock helper copy calls it with its requests.
namespace duvo::AppBus {

// The main application's bus name, its bundle identifier.
inline constexpr std::string_view name = "com.fenwarik.duvo";
inline constexpr std::string_view path = "/com/fenwarik/duvo";

// The freedesktop application interface: "Open" (as uris, a{sv} platform data) hands the main
// application a "duvo-app" URL; a copy answers "Activate" (a{sv}) on its own name and path.
inline constexpr std::string_view applicationInterface = "org.freedesktop.Application";

// Duvo's own messages between the main application and a copy: "quit" (s host, s app) from a
// copy to the main application; "leave" and "test_quit" (no arguments) to a copy.
inline constexpr std::string_view dockInterface = "com.fenwarik.duvo.app";

}  // namespace duvo::AppBus
