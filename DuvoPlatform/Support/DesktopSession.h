#pragma once

#include <functional>
#include <optional>
#include <string>

namespace duvo {

// What the host's state watch asks of this machine's desktop session, each on its bus with a
// short wait: a service that is slow to answer must not hold the main thread. Every other
// failure reads as false, or none for the name.
class DesktopSession {
public:
    DesktopSession() = delete;

    // The AT-SPI registry runs and says accessibility is on (org.a11y.Status IsEnabled):
    // only then do applications here show their windows' controls and menus to Duvo. A
    // registry that does not answer in time keeps the last answer it gave; none running is off.
    static bool accessibilityEnabled();
    // Asks the AT-SPI bus to turn accessibility on for the session, without waiting for its
    // answer: `done` gets the bus's error, empty when it agreed, later on this thread.
    static void enableAccessibility(std::function<void(std::string failure)> done);
    // The screen saver's GetActive; where no screen saver answers, logind's LockedHint of
    // this session.
    static bool screenLocked();
    // The name avahi publishes this machine under, with ".local"; none without avahi.
    static std::optional<std::string> localHostName();
    // A VNC server listens here on its usual port (TCP 5900) at an address other machines can
    // reach, as the kernel's socket tables of this network namespace say: only then can a
    // locked screen be unlocked from another machine.
    static bool servesVNC();
    // The same, read from the text of one table (/proc/net/tcp or /proc/net/tcp6).
    static bool listensForVNC(const std::string& table);
    // A systemd user manager serves this login: it keeps its private socket in the runtime
    // folder. Where none does, Duvo starts what its units would start itself.
    static bool userManagerRuns();
};

}  // namespace duvo
