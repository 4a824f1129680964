/*
 * Answers questions about a display id through the shared X connection, asking the server anew for
 * monitors while holding the connection's lock. Without a connection, or for id 0, the answers are
 * empty or zero. Bounds, list and scale see only active monitors, while the identity comes from
 * the atom's name.
 */
#include "DuvoPlatform/VirtualDisplay/detail/DisplayQueries.h"

#include "DuvoPlatform/VirtualDisplay/detail/XConnection.h"

namespace duvo {

std::optional<DisplayRect> activeDisplayBounds(uint32_t id) {
    XConnection* connection = XConnection::shared();
    if (!connection || id == 0) return std::nullopt;
    auto lock = connection->lock();
    for (const auto& monitor : connection->monitors(true)) {
        if (monitor.atom == id) {
            return DisplayRect{double(monitor.rect.x), double(monitor.rect.y), double(monitor.rect.width),
                               double(monitor.rect.height)};
        }
    }
    return std::nullopt;
}

std::vector<uint32_t> activeDisplayList(std::size_t room) {
    std::vector<uint32_t> ids;
    XConnection* connection = XConnection::shared();
    if (!connection) return ids;
    auto lock = connection->lock();
    for (const auto& monitor : connection->monitors(true)) {
        // Tested before adding, so a room of 0 gives an empty list.
        if (ids.size() == room) break;
        ids.push_back(static_cast<uint32_t>(monitor.atom));
    }
    return ids;
}

double displayScale(uint32_t id) {
    auto bounds = activeDisplayBounds(id);
    if (!bounds || bounds->width < 1) return 0;
    return 1.0;
}

DisplayIdentity displayIdentity(uint32_t id) {
    XConnection* connection = XConnection::shared();
    if (!connection || id == 0) return {};
    auto lock = connection->lock();
    // No monitor is looked up here, so the identity stays readable after the monitor has gone.
    auto name = connection->atomName(id);
    if (!name) return {};
    auto parsed = MonitorName::parse(*name);
    if (!parsed) return {};
    return {parsed->vendor, parsed->model, parsed->serial};
}

void openDisplayConnection() { XConnection::open(); }

}  // namespace duvo
