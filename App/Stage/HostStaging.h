#pragma once

#include "App/Host/HostClock.h"
#include "App/Stage/HostFocus.h"
#include "App/Stage/detail/StageTask.h"
#include "DuvoKit/Core/Geometry.h"
#include "DuvoKit/Core/Uuid.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace duvo {

// Stage displays for shared windows: each staged window stands alone, centred, on a display
// made for it, until it is given back. One instance, owned by the host controller, used on
// the main thread only. Staging, growing a display and returning a window take turns through
// `busy`; a repair skips its turn while it is set.
class HostStaging : public std::enable_shared_from_this<HostStaging> {
public:
    // A window as the shareable-window listing describes it.
    struct Window {
        std::uint32_t id = 0;
        std::optional<std::int32_t> pid;  // none: no owning application known
        std::string app;
        std::string bundleID;
        std::string title;
        Rect frame;
        friend bool operator==(const Window&, const Window&) = default;
    };

    // A stage display as staging uses it.
    class Display {
    public:
        virtual ~Display() = default;
        virtual std::uint32_t id() const = 0;
        virtual double scale() const = 0;
        // Calls `done` on the main thread with the frame once the display is active and clear
        // of the others, or with none after `seconds`.
        virtual void frameWhenArranged(double seconds, std::function<void(std::optional<Rect>)> done) = 0;
        // The display's bounds now, read from the server; none once it is gone.
        virtual std::optional<Rect> bounds() const = 0;
        virtual bool resize(Size points) = 0;
        virtual void remove() = 0;
    };

    // The platform's hands: windows, focus and displays. Tests hand in their own.
    struct Desktop {
        // Throws (what() is the error's description) when no display can be made.
        std::function<std::shared_ptr<Display>(const std::string& name, Size points, const std::string& owner)>
            makeDisplay;
        std::function<std::optional<FrontWindow>()> front;
        std::function<bool(std::int32_t pid, std::uint32_t window)> focus;
        std::function<bool(std::uint32_t window, std::int32_t pid, Point to)> move;
        std::function<bool(std::int32_t pid, const std::string& title)> bringOnStage;
        std::function<std::optional<Rect>(std::uint32_t window)> ownFrame;
        std::function<std::optional<Rect>(std::uint32_t window)> listedFrame;
        // The window as a fresh listing of shareable, on-screen windows shows it.
        std::function<std::optional<Window>(std::uint32_t window)> listed;
        // The ordinary windows on screen: id → (pid, top-left).
        std::function<std::map<std::uint32_t, std::pair<std::int32_t, Point>>()> windowsNow;
        // A running application's name, none when no process has that id.
        std::function<std::optional<std::string>(std::int32_t pid)> appName;
        std::function<bool(std::uint32_t window, bool sticky)> stick;

        // The X server, EWMH window manager and RandR stage displays of this machine.
        static Desktop system();
    };

    using Log = std::function<void(const std::string& message)>;

    // `log` receives each "host" line; by default it goes to the event log.
    static std::shared_ptr<HostStaging> make(Desktop desktop = Desktop::system(), HostClock clock = HostClock::system(),
                                             Log log = {});

    HostStaging(const HostStaging&) = delete;
    HostStaging& operator=(const HostStaging&) = delete;

    // Moves the window onto a stage display of its own at its own size `own` (points). Gives
    // the window as listed after it arrived, the given window when it was already staged, or
    // none when staging failed.
    StageTask<std::optional<Window>> stage(Window window, Size own, Uuid session);
    // Cancels a pending return; true when the window is staged.
    bool keep(std::uint32_t window);
    bool isStaged(std::uint32_t window) const { return staged_.count(window) != 0; }
    // Grows the window's stage display, or moves the window to its middle, so that it can
    // take `size`; the caller resizes the window afterwards.
    StageTask<void> makeRoom(std::uint32_t window, Size size, Uuid session);

    // Takes the window back after `delay` seconds unless keep() comes first.
    void release(std::uint32_t window, double delay, Uuid session);
    // At quit: every staged window back at once, without waiting.
    void releaseNow();
    // The pending return: takes the window off its stage display now.
    StageTask<void> unstage(std::uint32_t window, std::optional<Uuid> session);
    // Puts staged windows that left their stage display back in its middle.
    StageTask<void> repair();
    // Hands the front back to the application that had it before staging.
    void giveBack(std::optional<FrontWindow> front, std::int32_t notPid, const std::string& label);

    // "DuvoStageSettle" in milliseconds, 100 when unset or not an integer.
    static int settle();

    bool busy() const { return busy_; }
    const std::optional<FrontWindow>& lastFront() const { return lastFront_; }

private:
    struct Staged {
        std::shared_ptr<Display> display;
        Rect bounds;
        Point origin;
        std::int32_t pid = 0;
        std::string app;
        // The pending return: set to true to cancel it.
        std::shared_ptr<bool> leaving;
        // Which staging made the entry, so a return can tell a newer entry from its own.
        std::uint64_t generation = 0;
    };

    HostStaging(Desktop desktop, HostClock clock, Log log);

    StageTask<void> waitForTurn();
    StageTask<void> activate(const std::string& how, std::int32_t pid, std::uint32_t window, const std::string& title);
    StageTask<void> bringBack(std::uint32_t window, Staged record, std::string label);
    bool inPlace(const std::optional<Rect>& bounds, const Rect& arranged, Size own) const;
    std::string nameOf(std::int32_t pid) const;
    void write(const std::string& message) const;

    Desktop desktop_;
    HostClock clock_;
    Log log_;

    std::map<std::uint32_t, Staged> staged_;
    std::optional<FrontWindow> lastFront_;
    bool busy_ = false;
    std::uint64_t generations_ = 0;
};

}  // namespace duvo
