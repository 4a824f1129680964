/*
 * Carries out window requests on the shared window server. Each call fetches the server anew and
 * gives false or none without one. Moving and resizing go through ownedBy(), so a stale window id
 * can't shift another process's window.
 */
#include "App/Stage/HostStage.h"

#include "DuvoPlatform/Windows/WindowServer.h"

#include <QtGlobal>

namespace duvo::HostStage {

namespace {

// The window server when the window is the process's own.
WindowServer* ownedBy(std::uint32_t window, std::int32_t pid) {
    auto* server = WindowServer::shared();
    // A window that names no process compares unequal too, and so is refused.
    if (!server || server->pid(window) != pid) return nullptr;
    return server;
}

}  // namespace

bool move(std::uint32_t window, std::int32_t pid, Point to) {
    auto* server = ownedBy(window, pid);
    return server && server->moveResize(window, to, std::nullopt);
}

bool resize(std::uint32_t window, std::int32_t pid, Size size) {
    // Written as a negated comparison so that NaN, which is not greater than 0, is refused along
    // with zero and negative sizes.
    if (!(size.width > 0) || !(size.height > 0)) return false;
    auto* server = ownedBy(window, pid);
    return server && server->moveResize(window, std::nullopt, size);
}

bool bringOnStage(std::int32_t pid, const std::string& title) {
    auto* server = WindowServer::shared();
    if (!server) return false;
    std::optional<std::uint32_t> chosen;
    for (std::uint32_t window : server->clients()) {
        if (server->pid(window) != pid) continue;
        // The first window is the fallback and an exact title match replaces it: for windows "A"
        // and "B" and the title "B", A is chosen, then B, and the search stops.
        if (!chosen) chosen = window;
        if (server->title(window) == title) {
            chosen = window;
            break;
        }
    }
    return chosen && server->activate(*chosen);
}

std::optional<Rect> ownFrame(std::uint32_t window) {
    auto* server = WindowServer::shared();
    if (!server) return std::nullopt;
    auto frame = server->frame(window);
    // Callers compute with the size, so one that isn't finite counts as no reading; zero passes.
    if (!frame || !qIsFinite(frame->width()) || !qIsFinite(frame->height())) return std::nullopt;
    return frame;
}

std::optional<Size> contentSize(std::uint32_t window) {
    auto* server = WindowServer::shared();
    if (!server) return std::nullopt;
    auto size = server->contentSize(window);
    if (!size || !qIsFinite(size->width) || !qIsFinite(size->height)) return std::nullopt;
    return size;
}

std::optional<Rect> listedFrame(std::uint32_t window) { return ownFrame(window); }

std::optional<std::int32_t> owner(std::uint32_t window) {
    auto* server = WindowServer::shared();
    return server ? server->pid(window) : std::nullopt;
}

bool stick(std::uint32_t window, bool sticky) {
    auto* server = WindowServer::shared();
    return server && server->setSticky(window, sticky);
}

}  // namespace duvo::HostStage
