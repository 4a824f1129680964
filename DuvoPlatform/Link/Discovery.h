#pragma once

#include "DuvoPlatform/Link/SignalConnection.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace duvo {

// The viewer's Bonjour browser: watches for hosts publishing "_duvo._tcp" through Avahi and,
// after every change, reports the whole current list, one entry per service name, sorted by
// name as people expect (case-insensitive, numbers by value). Browsing outlasts avahi-daemon:
// one not running yet is waited for, and when it goes away or restarts, the hosts it showed
// leave the list and come back as the new one finds them. Held by std::shared_ptr; runs and
// calls back on the main thread.
class Discovery : public std::enable_shared_from_this<Discovery> {
public:
    // One Mac seen on the network.
    struct Nearby {
        std::string name;                     // the service name: the host's name
        SignalConnection::Endpoint endpoint;  // its resolved address and port
        std::optional<std::string> model;     // the TXT key "model", when published
        friend bool operator==(const Nearby&, const Nearby&) = default;
    };

    std::function<void(const std::vector<Nearby>&)> onChange;

    static std::shared_ptr<Discovery> make();
    ~Discovery();

    Discovery(const Discovery&) = delete;
    Discovery& operator=(const Discovery&) = delete;

    // Begins browsing; does nothing while browsing.
    void start();
    // Ends browsing; no final list is reported.
    void stop();

    // Sorts by name the way the Finder does: case-insensitive, digits by value; stable.
    static void sortByName(std::vector<Nearby>& list);
    // The order sortByName uses, for other lists of names: true when `a` comes before `b`.
    static std::function<bool(const std::string& a, const std::string& b)> nameOrder();

private:
    Discovery();

    class Browser;
    std::unique_ptr<Browser> browser_;
};

}  // namespace duvo
