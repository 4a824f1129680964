#pragma once

#include "App/Host/HostClock.h"
#include "App/Stage/HostStaging.h"
#include "DuvoKit/Core/Geometry.h"
#include "DuvoKit/Core/Uuid.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace duvo {

// When a shared window is staged, and the watch that puts shared windows back on their
// stage. Both act only while Stage Manager is on, which it never is on Linux (the host state
// reads it off): they stay dormant in use, and tests hand the state in.
class HostStageWatch : public std::enable_shared_from_this<HostStageWatch> {
public:
    // One live host session's window.
    struct Shared {
        Uuid session;
        HostStaging::Window window;
    };

    struct Options {
        HostClock clock = HostClock::system();
        // The windows of every live host session, of all viewers.
        std::function<std::vector<Shared>()> sessions;
        // The host's current state says Stage Manager is on.
        std::function<bool()> stageManagerOn = [] { return false; };
        // Takes a pointer left on a stage display back (input injection's part).
        std::function<void()> returnPointer;
        std::function<std::optional<Rect>(std::uint32_t)> ownFrame;
        std::function<std::optional<Rect>(std::uint32_t)> listedFrame;
        // The window in the current shareable content.
        std::function<std::optional<HostStaging::Window>(std::uint32_t)> listed;
        // Brings a window onto the stage where staging is off or failed.
        std::function<bool(std::int32_t pid, const std::string& title)> bringOnStage;
        std::function<void(const std::string&)> log;
    };

    static std::shared_ptr<HostStageWatch> make(std::shared_ptr<HostStaging> staging, Options options);

    // "DuvoStaging", true when unset.
    static bool stagingOn();
    // The size to stage a window at when Stage Manager shows it reduced: its window-server
    // size, when that is finite and positive and differs by more than 2 points from the size
    // the capture reports; none otherwise.
    static std::optional<Size> stageSize(Size server, Size captured, bool stageManagerOn);

    // Opening a window: a window still staged is shared where it is; one shown reduced is
    // staged (or brought on stage when staging is off or fails); any other is shared as it
    // stands. Gives the window to share.
    StageTask<HostStaging::Window> open(HostStaging::Window window, Size captured, Uuid session);

    // Starts the watch: every 0.5 s while a session lives. A second call while it runs does nothing.
    void start();
    bool running() const { return running_; }

private:
    HostStageWatch(std::shared_ptr<HostStaging> staging, Options options);
    StageTask<void> watch();
    void write(const std::string& message) const;

    std::shared_ptr<HostStaging> staging_;
    Options options_;
    bool running_ = false;
};

}  // namespace duvo
