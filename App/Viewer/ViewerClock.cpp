/*
 * Takes the monotonic time and the timers from the host's clock, and adds wall time as fractional
 * seconds since 1970.
 */
#include "App/Viewer/ViewerClock.h"

#include "App/Host/HostClock.h"

namespace duvo {

ViewerClock ViewerClock::system() {
    auto host = HostClock::system();
    return ViewerClock{
        .now = std::move(host.now),
        .wall =
            [] {
                return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
            },
        .after = std::move(host.after),
    };
}

}  // namespace duvo
