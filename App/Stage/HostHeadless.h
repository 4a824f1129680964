#pragma once

#include "App/Host/HostClock.h"
#include "App/Stage/detail/StageTask.h"
#include "DuvoKit/Core/Geometry.h"
#include "DuvoPlatform/VirtualDisplay/DisplayConfiguration.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace duvo {

// Keeps a display of Duvo's own ("Duvo Display", 1920 × 1200) while no output of the X
// server is lit, so that a host without a monitor still has a screen to open windows on,
// and removes it when a monitor comes. Logs the display list whenever it changes. Started
// once at launch; runs on the main thread.
class HostHeadless : public std::enable_shared_from_this<HostHeadless> {
public:
    static constexpr Size size{1920, 1200};

    // The headless display as the check uses it.
    class Display {
    public:
        virtual ~Display() = default;
        virtual std::uint32_t id() const = 0;
        virtual double scale() const = 0;
        // Calls `done` on the main thread with the frame once the display is active, or with
        // none after `seconds`.
        virtual void frameWhenActive(double seconds, std::function<void(std::optional<Rect>)> done) = 0;
        virtual void remove() = 0;
    };

    // What the check is given; tests replace parts.
    struct Options {
        HostClock clock = HostClock::system();
        std::function<std::vector<OnlineDisplay>()> online = [] { return DisplayConfiguration::online(); };
        // Throws (what() is the description) when the display cannot be made.
        std::function<std::shared_ptr<Display>(Size points)> makeDisplay;
        // Receives each "host" line; by default the event log.
        std::function<void(const std::string&)> log;
    };

    // The process's one instance, made on first use.
    static std::shared_ptr<HostHeadless> shared();
    static std::shared_ptr<HostHeadless> make(Options options);

    // Watches RandR's change events and schedules the first check.
    void start();
    // Schedules a check 1 s from now, replacing one already scheduled.
    void changed();

    // One line for a display: identity, size, scale, physical size and tags.
    static std::string describe(const OnlineDisplay& display);

    bool hasDisplay() const { return display_ != nullptr; }
    std::optional<std::uint32_t> displayID() const;

private:
    explicit HostHeadless(Options options);
    StageTask<void> check();
    void write(const std::string& message) const;

    Options options_;
    std::shared_ptr<Display> display_;
    std::uint64_t pending_ = 0;
    std::string lastLogged_;
    std::unique_ptr<DisplayWatch> watch_;
};

}  // namespace duvo
