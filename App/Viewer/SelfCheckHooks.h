#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace duvo {

class ViewerSession;
class ViewerWindow;

// What a viewer window's going live starts for the command line's self-checks. The checks
// fill in the starters they own; a starter left empty does nothing. Main thread.
class SelfCheckHooks {
public:
    using Start = std::function<void(const std::shared_ptr<ViewerSession>& session, ViewerWindow& window)>;

    // One per option, in the order they start.
    Start menuCheck;       // "--menu-check", once per process
    Start clipboardCheck;  // "--clipboard-check", once per process
    Start inputCheck;      // "--input-check"
    Start scrollCheck;     // "--scroll-check"
    Start resizeCheck;     // "--resize-check"
    Start hoverSweep;      // "--hover-sweep"
    std::function<void(const std::shared_ptr<ViewerSession>& session, ViewerWindow& window,
                       const std::vector<std::uint16_t>& codes)>
        holdKeys;  // "--hold-keys" and a list
    Start inputClicks;     // "--input-clicks", unless "--resize-check" runs them after it
    // Told of every window that goes live, whatever the options (the menu check's new windows).
    std::function<void(ViewerWindow& window)> liveWatch;
    Start duvoportCheck;   // "--duvoport-check", once per process

    static SelfCheckHooks& shared();

    // The checks the arguments ask for, for one window that went live.
    void wentLive(const std::vector<std::string>& arguments, const std::shared_ptr<ViewerSession>& session,
                  ViewerWindow& window);
    // The key codes of the argument after the first "--hold-keys": pieces between commas read
    // as decimal 16-bit codes, the rest dropped; none when the option is absent or last.
    static std::optional<std::vector<std::uint16_t>> holdKeyCodes(const std::vector<std::string>& arguments);
    // The process's arguments as the checks read them.
    static std::vector<std::string> arguments();

    bool menuCheckStarted = false;
    bool clipboardCheckStarted = false;
};

}  // namespace duvo
