/*
 * Turns the X server's monitors into named rectangles and finds the one that holds a point. The
 * lookup works on a list the caller passes in, so one reading can serve many windows.
 */
#include "DuvoPlatform/Windows/Screens.h"

#include "DuvoPlatform/VirtualDisplay/StageDisplay.h"
#include "DuvoPlatform/VirtualDisplay/detail/XConnection.h"

namespace duvo {

std::vector<Screen> Screens::current() {
    std::vector<Screen> screens;
    std::vector<XMonitor> monitors;
    if (auto* connection = XConnection::shared()) {
        auto lock = connection->lock();
        monitors = connection->monitors(true);
    }
    for (const auto& monitor : monitors) {
        Screen screen;
        screen.frame = DisplayRect{double(monitor.rect.x), double(monitor.rect.y), double(monitor.rect.width),
                                   double(monitor.rect.height)};
        if (!StageDisplay::isStage(std::uint32_t(monitor.atom))) screen.name = monitor.name;
        screens.push_back(std::move(screen));
    }
    return screens;
}

std::optional<std::string> Screens::nameAt(const std::vector<Screen>& screens, double x, double y) {
    for (const auto& screen : screens) {
        const auto& f = screen.frame;
        // Right and bottom edges are exclusive: with screens at 0 and 1920, each 1920 wide, x =
        // 1920 belongs to the second alone.
        if (x >= f.x && x < f.x + f.width && y >= f.y && y < f.y + f.height) return screen.name;
    }
    return std::nullopt;
}

}  // namespace duvo
