#pragma once

#include <QtGui/qwindowdefs.h>

#include <cstdint>
#include <memory>
#include <optional>

namespace duvo {

// When, by the X server's clock, the window manager made each of the process's windows the
// active one. The focus change itself carries no time; the window manager's announcement of
// the new active window on the root window, which follows it, does. Read off the events as
// the process takes them in, in the order the server sent them, so a busy event loop does not
// move it. Main thread.
class ActivationTimes {
public:
    // The process's one, watching the connection Qt's windows live on; none off X.
    static std::shared_ptr<ActivationTimes> shared();

    virtual ~ActivationTimes() = default;

    // The server time (milliseconds) at which the window's latest activation was announced;
    // none before the announcement came, or when the window manager makes none.
    virtual std::optional<std::uint32_t> activatedAt(WId window) const = 0;
    // Whether the window took the focus and a window manager that announces activations has
    // yet to announce this one: what the process takes in meanwhile came before it.
    virtual bool announcementDue(WId window) const = 0;
};

}  // namespace duvo
