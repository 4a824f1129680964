#pragma once

#include "DuvoKit/Link/ConnectionSlots.h"
#include "DuvoPlatform/Link/SignalConnection.h"
#include "DuvoPlatform/Link/TLSIdentity.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace duvo {

class HandshakeThread;

// The host's listening side of the signalling link: TCP with TLS 1.3 presenting this Mac's
// identity, at most 16 live connections, and the Bonjour service "_duvo._tcp" published
// through Avahi (again, as it was, after avahi-daemon restarts). Each accepted connection goes
// to the owner, not yet started. Held by std::shared_ptr; runs and calls back on the main thread.
//
// The places are shared out by ConnectionSlots: a connection the owner has not yet called
// `authenticated` for is a stranger's, and strangers can neither crowd one address's share
// nor keep a known viewer out; a connection dropped for a newcomer closes with `evictedReason`.
// Connections are taken in once they have spoken, or the kernel has waited a while for them
// to: one that had not sent its TLS hello whole then is the first to go, and one already
// closed takes none.
class SignalServer : public std::enable_shared_from_this<SignalServer> {
public:
    static constexpr int maximumConnections = 16;
    // Places only an address a known viewer came from before may take.
    static constexpr int reservedForKnownViewers = 4;
    static constexpr const char* evictedReason = "dropped: a newer connection needed its place";

    // An accepted connection, counted already; the owner sets its callbacks and starts it.
    std::function<void(std::shared_ptr<SignalConnection>)> onConnection;
    // Short texts about the listener: "listening on port …", "listener failed: …".
    std::function<void(const std::string&)> onStatus;

    static std::shared_ptr<SignalServer> make();
    ~SignalServer();

    SignalServer(const SignalServer&) = delete;
    SignalServer& operator=(const SignalServer&) = delete;

    // Listens on the port (0: any) and, when asked, publishes the service under the name.
    // Does nothing while already serving. Throws when the identity cannot be presented. A
    // server opened with the same name, port and publishing starts serving what waits.
    void start(const TLSIdentity& identity, const std::string& name, std::uint16_t port, bool advertise);
    // Listens and publishes as `start` does before the identity is there: connections wait in
    // the kernel's queue, none taken, until `start`. Publishing takes the name on the network
    // while the program still loads, so viewers hear of this Mac about when it can answer.
    void open(const std::string& name, std::uint16_t port, bool advertise);
    // Stops listening and publishing; connections already handed out are the owner's to close.
    void stop();
    // Publishes the service again with the TXT key "model"; nothing unless running and advertising.
    void advertise(const std::string& model);

    // The other end of the connection showed a known certificate or paired: its place is
    // its own from now on.
    void authenticated(const SignalConnection& connection);

    bool isRunning() const;
    std::uint16_t port() const { return port_; }
    int connections() const { return slots_.held(); }
    // The name the service is published under: the one asked for (cut to 63 bytes) until
    // Avahi finds it taken and moves the service to another; nothing when not advertising.
    const std::optional<std::string>& advertisedName() const { return advertisedName_; }

private:
    SignalServer() = default;

    class Listener;
    class Advertiser;
    struct Slot;

    void accept(long long descriptor);
    void status(const std::string& text);

    std::unique_ptr<Listener> listener_;
    std::unique_ptr<Advertiser> advertiser_;
    // The TLS of new connections runs there, off the main thread; made with the first one.
    std::shared_ptr<HandshakeThread> handshakes_;
    ConnectionSlots slots_{maximumConnections, reservedForKnownViewers};
    // The connections holding places, by their number in slots_.
    std::map<std::uint64_t, std::weak_ptr<SignalConnection>> live_;
    std::uint64_t lastConnection_ = 0;
    std::uint16_t port_ = 0;
    std::optional<std::string> advertisedName_;
    // What `open` listens and publishes as, and whether `start` serves it.
    struct Opened {
        std::string name;
        std::uint16_t port = 0;
        bool advertise = false;
        friend bool operator==(const Opened&, const Opened&) = default;
    };
    std::optional<Opened> opened_;
    bool serving_ = false;
};

}  // namespace duvo
