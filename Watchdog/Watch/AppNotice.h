#pragma once

#include "Watchdog/Watch/Instance.h"

#include <filesystem>
#include <functional>
#include <memory>

namespace duvo {

// The main application's start and end, told by its name on the session bus: the name gets an
// owner when an instance starts and loses it when the instance ends, however it ends. The
// owner's process id is asked of the bus when the name is taken, so an instance that lives
// less than one poll is still seen ending. Only owners running the main program count; any
// other process holding the name is left out. Callbacks arrive on the main thread.
class AppNotice {
public:
    explicit AppNotice(std::filesystem::path program);
    ~AppNotice();
    AppNotice(const AppNotice&) = delete;
    AppNotice& operator=(const AppNotice&) = delete;

    // Starts watching; false without a session bus (the poll alone then finds endings).
    bool start();

    std::function<void(const Instance&)> onStarted;
    std::function<void(const Instance&)> onEnded;

private:
    struct Private;
    std::unique_ptr<Private> d_;
};

}  // namespace duvo
