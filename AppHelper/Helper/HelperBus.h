#pragma once

#include <QDBusConnection>

#include <functional>
#include <memory>
#include <string>

namespace duvo {

// A copy's presence on the session bus: its own name (one process per copy) and, at the path
// of that name, "Activate" of the freedesktop application interface and "leave" and
// "test_quit" of Duvo's Dock interface. Only callers of this user are obeyed; "leave" only from
// the owner of the main application's name, and "test_quit" only when the copy was started
// for tests. Anything else is refused with an error reply and logged.
class HelperBus {
public:
    enum class Claim { owned, taken, failed };

    HelperBus(QDBusConnection bus, std::string helperID, bool allowTestQuit);
    ~HelperBus();
    HelperBus(const HelperBus&) = delete;
    HelperBus& operator=(const HelperBus&) = delete;

    // Serves the copy's object, then takes its name: `taken` when another process of the same
    // copy holds it already.
    Claim claim();

    // Asks the running process of the copy to activate; false when that failed.
    bool activateRunning();

    std::function<void()> onActivate;
    std::function<void()> onLeave;
    std::function<void()> onTestQuit;
    std::function<void(const std::string&)> onLog;

private:
    struct Private;
    std::unique_ptr<Private> d_;
};

}  // namespace duvo
