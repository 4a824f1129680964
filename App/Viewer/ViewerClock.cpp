#include "App/Viewer/ViewerClock.h"

#include "DuvoPlatform/Support/MonotonicClock.h"

#include <QCoreApplication>
#include <QTimer>

namespace duvo {

ViewerClock ViewerClock::system() {
    return ViewerClock{
        .now = [] { return monotonicSeconds(); },
        .after = [](std::chrono::milliseconds delay, std::function<void()> work) {
            QTimer::singleShot(delay, QCoreApplication::instance(), std::move(work));
        },
    };
}

}  // namespace duvo
