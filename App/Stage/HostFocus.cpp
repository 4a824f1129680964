/*
 * Moves the keyboard focus through the shared window server and reads it back, with front() as the
 * one reading behind both the query and the check after a request.
 */
#include "App/Stage/HostFocus.h"

#include "DuvoPlatform/Windows/WindowServer.h"

namespace duvo::HostFocus {

bool focus(std::int32_t pid, std::uint32_t window) {
    auto* server = WindowServer::shared();
    // A window id that by now belongs to another process is refused before any focus request goes
    // out.
    if (!server || server->pid(window) != pid) return false;
    if (!server->setInputFocus(window)) return false;
    // The request alone says nothing: a window manager or the window may refuse it.
    return isKey(pid, window);
}

bool isKey(std::int32_t pid, std::uint32_t window) {
    auto now = front();
    return now && now->pid == pid && now->window == window;
}

std::optional<FrontWindow> front() {
    auto* server = WindowServer::shared();
    if (!server) return std::nullopt;
    auto window = server->focusedClient();
    if (!window || *window == 0) return std::nullopt;
    auto pid = server->pid(*window);
    if (!pid) return std::nullopt;
    return FrontWindow{*pid, *window};
}

}  // namespace duvo::HostFocus
