#pragma once

#include <avahi-common/watch.h>

namespace duvo {

// Avahi's polling interface over the Qt event loop of the calling thread (socket notifiers and
// timers), so Bonjour publishing and browsing call back on the main thread with no thread of
// their own.
class AvahiQtPoll {
public:
    AvahiQtPoll() = delete;

    // The polling interface for the main thread's event loop; made on first use.
    static const AvahiPoll* get();
};

}  // namespace duvo
