// Finding and connecting to hosts: discovery results and typed addresses become one link per
// host; closed links are turned into Mac states and reconnects.

#include "App/Viewer/ViewerController.h"
#include "App/Viewer/ViewerLog.h"

#include "DuvoKit/Protocol/Service.h"
#include "DuvoPlatform/Support/EventLog.h"

#include <algorithm>
#include <cctype>

namespace duvo {
namespace {

// Turns announced services and typed addresses into connections and brings lost ones back.
// Whatever the source, the attempt ends in connect with an id and an endpoint, which registers one
// link per id in links_ and wires its callbacks. When a registered link closes, it leaves links_
// first, then closed sets the Mac's state and, where a retry makes sense, reconnectSoon arms a
// timer that leads back to connect. A link taken out of links_ before it is closed only ends its
// sessions, which is how replacing a link and shutting down avoid a reconnect.
std::string_view trimmed(std::string_view text) {
    const auto blank = [](char c) { return c == ' ' || c == '\t'; };
    while (!text.empty() && blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && blank(text.back())) text.remove_suffix(1);
    return text;
}

// Accepts digits only, so signs and blanks are refused. At most five of them keep the sum at 99999
// or less, which cannot overflow before the range test: 65535 passes and 65536 does not.
std::optional<std::uint16_t> portFrom(std::string_view text) {
    if (text.empty() || text.size() > 5) return std::nullopt;
    unsigned value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    if (value > 65535) return std::nullopt;
    return static_cast<std::uint16_t>(value);
}

}  // namespace

// Discovery --------------------------------------------------------------------------------------

bool ViewerController::isThisMac(const std::string& id) const {
    return thisMac_.contains(id) || options_.ownService() == id;
}

// Takes a complete list of what is announced now, connects to hosts that have no link, and
// rebuilds macs_ to match. A Mac is listed while it has a link or is announced, so one reached by
// a typed address stays as long as its link does.
void ViewerController::update(const std::vector<Discovery::Nearby>& nearby) {
    // This Mac is known by the service it publishes and by its certificate, never by its
    // display name: another Mac may well carry the same name.
    nearby_.clear();
    for (const auto& entry : nearby) {
        if (!isThisMac(entry.name)) nearby_.push_back(entry);
    }
    // Walks a copy, so the loop stays valid if nearby_ changes while connecting.
    for (const auto& entry : std::vector(nearby_)) {
        if (links_.contains(entry.name)) continue;
        const auto* known = mac(entry.name);
        // An unpaired Mac is not contacted unasked; it waits for the person to pair it.
        if (known && known->state.is<Mac::NotPaired>()) continue;
        // Said, so that a host's return is seen to be met at once rather than by the retry timer.
        viewerLog(entry.name + " is announced: connecting at once");
        connect(entry.name, entry.endpoint, Mode::reconnect);
    }
    const auto listed = [&](const std::string& id) {
        return links_.contains(id) ||
               std::any_of(nearby_.begin(), nearby_.end(), [&](const auto& entry) { return entry.name == id; });
    };
    std::erase_if(macs_, [&](const Mac& m) { return !listed(m.id); });
    for (const auto& entry : nearby_) {
        if (!mac(entry.name)) macs_.push_back(Mac{entry.name, entry.name, Mac::Checking{}, entry.model});
        // Looked up again, because push_back may have moved the vector's elements.
        auto* known = mac(entry.name);
        // An announcement without a model does not wipe out one already known.
        if (entry.model && known->model != entry.model) known->model = entry.model;
    }
    const auto before = Discovery::nameOrder();
    std::stable_sort(macs_.begin(), macs_.end(), [&](const Mac& a, const Mac& b) { return before(a.name, b.name); });
    followPresence();
    emit macsChanged();
}

// Addresses --------------------------------------------------------------------------------------

std::optional<ViewerController::Endpoint> ViewerController::endpoint(std::string_view address) {
    // Brackets set a colon-filled host apart from its port: "[a::b]:7000" gives "a::b" and 7000.
    // Without brackets only a single colon marks a port, so "studio:7000" is split while "a::b" is
    // all host and gets the default port.
    const auto text = trimmed(address);
    std::string_view host = text;
    std::string_view port;
    bool hasPort = false;
    const auto close = text.find(']');
    if (text.starts_with('[') && close != std::string_view::npos) {
        host = text.substr(1, close - 1);
        const auto rest = text.substr(close + 1);
        if (rest.starts_with(':')) {
            port = rest.substr(1);
            hasPort = true;
        }
    } else if (std::count(text.begin(), text.end(), ':') == 1) {
        const auto colon = text.find(':');
        host = text.substr(0, colon);
        port = text.substr(colon + 1);
        hasPort = true;
    }
    std::uint16_t number = Service::port;
    if (hasPort) {
        const auto parsed = portFrom(port);
        // A colon with nothing or nonsense after it refuses the whole address rather than falling
        // back to the default port.
        if (!parsed) return std::nullopt;
        number = *parsed;
    }
    if (host.empty() || host.find_first_of(" \t") != std::string_view::npos) return std::nullopt;
    return Endpoint{std::string(host), number};
}

void ViewerController::connect(const std::string& address, Mode mode) {
    const auto to = endpoint(address);
    if (!to) {
        setProblem("“" + address + "” isn't an address Duvo can connect to.");
        return;
    }
    // Remembered under the text as typed, which is also the id of the link, so that retry can find
    // the endpoint again.
    typed_[address] = *to;
    connect(address, *to, mode);
}

void ViewerController::connect(const std::string& id, const Endpoint& to, Mode mode) {
    auto connection = SignalConnection::make(to);
    auto link = std::make_shared<HostLink>(id, connection, mode, options_.clock.now());
    link->address = to;
    // A link replaced under the same id is closed first, out of the map, so that its sessions
    // end and its close leaves the Mac to the new link.
    if (const auto old = links_.find(id); old != links_.end()) {
        const auto replaced = old->second;
        links_.erase(old);
        replaced->connection->close("replaced");
    }
    links_[id] = link;
    // Makes a waiting reconnect timer for this id stale, so it cannot start a second attempt.
    ++reconnectTurns_[id];
    // Pairing is asked for by the person, who sees it being tried.
    if (mode == Mode::pair) foundOffline_.erase(id);
    setState(id, mode == Mode::pair ? Mac::State{Mac::Pairing{}} : Mac::State{Mac::Checking{}});

    std::weak_ptr<ViewerController> weakSelf = weak_from_this();
    // The link holds the connection and the connection holds these callbacks; a shared pointer to
    // the link would keep both alive in a circle.
    std::weak_ptr<HostLink> weakLink = link;
    connection->onOtherVersion = [weakSelf, id](std::int64_t version) {
        if (auto self = weakSelf.lock()) self->otherVersion(version, id);
    };
    connection->onSignal = [weakSelf, weakLink](const Signal& signal) {
        auto self = weakSelf.lock();
        auto held = weakLink.lock();
        if (self && held) self->receive(signal, held);
    };
    connection->onClose = [weakSelf, weakLink, id](const std::string& reason) {
        auto self = weakSelf.lock();
        auto held = weakLink.lock();
        if (!self || !held) return;
        // Forgotten while it authenticated and ended first: the host cannot be told now.
        if (held->forgetOnceAuthenticated && !held->authenticated) self->forgetRecord(held->id, held.get());
        // Sessions end for any closed link, registered or not. Only the registered one goes on to
        // change the Mac's state below.
        self->endSessions(*held, reason);
        const auto registered = self->links_.find(id);
        if (registered == self->links_.end() || registered->second != held) return;
        // Removed before closed runs, so the reconnect it arms does not find this dead link in
        // links_.
        self->links_.erase(registered);
        self->closed(*held, reason);
    };
    // Started last, with the callbacks in place and the link registered, so that no early signal
    // or close is missed.
    connection->start();
}

// Closing and reconnecting -----------------------------------------------------------------------

void ViewerController::otherVersion(std::int64_t version, const std::string& id) {
    const auto versions = " (protocol " + std::to_string(version) + ", here 17)";
    if (version < 18) {
        // Kept until the connection closes: closed then shows this text in place of the general
        // message that the host is not reachable.
        versionNotes_[id] = olderDuvo;
        viewerLog(id + " runs an older Duvo" + versions + ": it updates itself");
    } else {
        versionNotes_[id] = newerDuvo;
        options_.checkForUpdate(id + " runs a newer Duvo" + versions);
    }
}

// Removes an entry that turned out to be this Mac from both lists; closed calls it instead of
// arranging a reconnect.
void ViewerController::dropThisMac(const std::string& id) {
    std::erase_if(nearby_, [&](const auto& entry) { return entry.name == id; });
    std::erase_if(macs_, [&](const Mac& m) { return m.id == id; });
    followPresence();
    emit macsChanged();
}

// Decides what the end of a registered link means for its Mac. This Mac and unknown ids get no
// reconnect, a version note is shown once and then dropped, a failed attempt becomes unavailable,
// and a lost connection goes back to checking. In any other state nothing changes and nothing is
// retried.
void ViewerController::closed(const HostLink& link, const std::string& reason) {
    const auto& id = link.id;
    if (thisMac_.contains(id)) {
        dropThisMac(id);
        return;
    }
    auto* known = mac(id);
    if (!known) return;
    if (const auto note = versionNotes_.find(id); note != versionNotes_.end()) {
        const auto text = note->second;
        versionNotes_.erase(note);
        setState(id, Mac::Unavailable{text});
        reconnectSoon(id);
        return;
    }
    if (known->state.is<Mac::Pairing>() || known->state.is<Mac::Checking>()) {
        // Only the first failure in a row is logged, so a host that stays away does not fill the
        // log with every retry.
        if (++failures_[id] == 1) viewerLog(id + " not reachable: " + reason + "; trying again");
        setState(id, Mac::Unavailable{notReachable});
        reconnectSoon(id);
    } else if (known->state.is<Mac::Connected>()) {
        viewerLog("connection to " + id + " ended: " + reason);
        setState(id, Mac::Checking{});
        reconnectSoon(id);
    }
}

// Doubles the wait with each failure up to a limit: 1 gives 2 s, 2 gives 4, 3 gives 8, 4 gives 16,
// and from 5 on 32 is cut to 30. Bounding the shift to 0 through 4 keeps it valid for zero and for
// very large counts.
std::chrono::seconds ViewerController::backOff(int failures) {
    const int shift = std::min(std::max(failures - 1, 0), 4);
    return std::chrono::seconds(std::min(2 << shift, 30));
}

// Arms one attempt. The turn number taken here must still be current when the timer fires; a later
// connect or reconnectSoon raises it, and the older timer then does nothing. Only a host announced
// at that moment is tried, and without a recorded failure the wait is 2 s.
void ViewerController::reconnectSoon(const std::string& id) {
    const auto delay = backOff(failures(id).value_or(1));
    const auto turn = ++reconnectTurns_[id];
    std::weak_ptr<ViewerController> weak = weak_from_this();
    options_.clock.after(delay, [weak, id, turn] {
        auto self = weak.lock();
        if (!self || self->reconnectTurns_[id] != turn || self->links_.contains(id)) return;
        const auto& nearby = self->nearby_;
        const auto entry = std::find_if(nearby.begin(), nearby.end(), [&](const auto& e) { return e.name == id; });
        if (entry != nearby.end()) self->connect(id, entry->endpoint, Mode::reconnect);
    });
}

void ViewerController::retry(const std::string& id) {
    // Also resets the wait, so if this attempt fails the next one follows after 2 s again.
    failures_.erase(id);
    // The person asked for this attempt: it shows as connecting, until it too fails.
    foundOffline_.erase(id);
    if (const auto found = links_.find(id); found != links_.end()) {
        // Holds the link through its own close, since the map entry may go away during it. If
        // onClose has already removed the entry, the erase below does nothing.
        const auto held = found->second;
        held->connection->close("retry");
        links_.erase(id);
    }
    const auto entry = std::find_if(nearby_.begin(), nearby_.end(), [&](const auto& e) { return e.name == id; });
    if (entry != nearby_.end()) {
        connect(id, entry->endpoint, Mode::reconnect);
    } else if (const auto typed = typed_.find(id); typed != typed_.end() && !thisMac_.contains(id)) {
        // Try Again reaches a typed address where it was typed; only the timer leaves it be.
        connect(id, typed->second, Mode::reconnect);
    } else {
        viewerLog("retry: " + id + " isn't on this network now");
    }
}

// Stops discovery first, so no announcement opens a new link. links_ is emptied before the
// connections close: their onClose handlers then find nothing registered and end the sessions
// without setting states or arming reconnects.
void ViewerController::shutdown() {
    discovery_->stop();
    for (const auto& helper : dockApps_) AppDock::leave(helper);
    auto closing = std::exchange(links_, {});
    for (const auto& [id, held] : closing) held->connection->close("Duvo quit");
}

}  // namespace duvo
