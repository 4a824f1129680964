#pragma once

// An X connection of a watch's own, read on the main thread through a socket notifier. Internal
// to DuvoPlatform/Windows.

#include <QSocketNotifier>

#include <xcb/xcb.h>

#include <memory>

namespace duvo {

struct WatchConnection {
    xcb_connection_t* connection = nullptr;
    std::unique_ptr<QSocketNotifier> notifier;
    // Cleared when the watch is dropped, which its owner may do from inside its callback.
    std::shared_ptr<bool> alive = std::make_shared<bool>(true);

    WatchConnection() = default;
    WatchConnection(const WatchConnection&) = delete;
    WatchConnection& operator=(const WatchConnection&) = delete;
    ~WatchConnection() {
        *alive = false;
        // The notifier may be the one calling out right now: it goes once that call returns.
        if (notifier) {
            notifier->setEnabled(false);
            notifier.release()->deleteLater();
        }
        if (connection) xcb_disconnect(connection);
    }
};

}  // namespace duvo
