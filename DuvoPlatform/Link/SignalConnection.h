#pragma once

#include "DuvoKit/Protocol/Signal.h"
#include "DuvoPlatform/Link/detail/SignalFramer.h"

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

class QObject;
class QSslSocket;
class QTimer;

namespace duvo {

class SecureStream;

// One signalling link between a viewer and a host: TCP with TLS 1.3 and length framing, over
// which the two Macs exchange signals in frames of this protocol version. It reports readiness,
// delivers each decoded signal, refuses a peer of another protocol version and ends exactly
// once with a short reason. Held by std::shared_ptr; everything runs on the thread that made it
// (the main thread), and every callback is called there.
class SignalConnection : public std::enable_shared_from_this<SignalConnection> {
public:
    struct Endpoint {
        std::string host;
        std::uint16_t port = 0;
        friend bool operator==(const Endpoint&, const Endpoint&) = default;
    };

    std::function<void()> onReady;
    std::function<void(const Signal&)> onSignal;
    std::function<void(const std::string& reason)> onClose;
    std::function<void(std::int64_t version)> onOtherVersion;
    // Called once, right after onClose; kept for the listener's count of live connections.
    std::function<void()> onEnded;

    static constexpr std::chrono::seconds readinessLimit{5};
    // A peer that has acknowledged nothing for this long is gone: the link ends. Keepalive
    // gives an idle link the same bound (10 s idle, two probes 5 s apart).
    static constexpr std::chrono::seconds deadPeerLimit{20};
    // A burst of buffered messages is handed up a share at a time, the rest on the next turn
    // of the event loop, so timers and other sockets are served in between. What has arrived
    // and waits to be handed up is bounded: past `readBufferLimit` bytes nothing more is read
    // until messages have gone up, and the other end is held back by TCP meanwhile.
    static constexpr int messagesPerTurn = 64;
    static constexpr std::chrono::milliseconds turnLimit{2};
    // What waits to be sent is bounded: past `sendBacklog` bytes nothing more the other end
    // sends is handed up (and, its read buffer full, nothing more is read) until half of it
    // has left; past `sendBacklogLimit` the connection closes. A peer that asks and never
    // reads the answers can hold no more than that here.
    static constexpr std::size_t sendBacklog = 4u << 20;
    static constexpr std::size_t sendBacklogLimit = 64u << 20;
    static constexpr std::size_t readBufferLimit = 2u << 20;

    // An accepted connection whose TLS handshake runs off this thread (the listener's).
    struct Handover {
        // The other end, for log lines, known before the handshake ends.
        std::string remote;
        // Asks once for the outcome, delivered later on this thread: the encrypted stream, or
        // none and the reason the handshake failed.
        std::function<void(std::function<void(std::unique_ptr<SecureStream>, std::string)>)> take;
        // The connection ended first: the handshake and its socket are let go.
        std::function<void()> abandon;
    };

    // The viewer's connection towards a host; it records the host certificate's fingerprint.
    static std::shared_ptr<SignalConnection> make(Endpoint to);
    // A connection the listener accepted. Its TLS configuration (TLS 1.3, the host identity) is
    // set; start() begins the server side of the handshake unless it has already begun.
    static std::shared_ptr<SignalConnection> make(std::unique_ptr<QSslSocket> accepted);
    // A connection the listener accepted and is taking through TLS elsewhere; start() waits for it.
    static std::shared_ptr<SignalConnection> make(Handover handover);
    // Dropping a connection releases the socket without calling anything.
    ~SignalConnection();

    SignalConnection(const SignalConnection&) = delete;
    SignalConnection& operator=(const SignalConnection&) = delete;

    // Connects (or completes the accepted side) and arms the readiness limit. Once per connection.
    void start();
    // Sends one framed signal unless closed; a failed send closes the connection.
    void send(const Signal& signal);
    // Sends one signal and closes with the reason once the send has been processed.
    void send(const Signal& signal, const std::string& thenCloseWith);
    // Sends messages whose encoding takes long (megabytes of text) encoded on worker threads,
    // so this thread is not held meanwhile. They leave in the order given, and every signal
    // sent after this call leaves behind them. Nothing is sent once the connection closed.
    void sendEncodedApart(std::vector<Signal> messages);
    // Ends the connection once: onClose with the reason, then onEnded, then no callback again.
    void close(const std::string& reason);
    // The owner watches the other end's silence itself from now on, to the dead-peer bound:
    // the kernel's bound on unacknowledged data is lifted. Linux may count that bound from an
    // outage the link already came through (its retransmission stamp is not always reset once
    // everything is acknowledged again), and then it ends a live link at the first
    // retransmission of a later, short blip.
    void watchedForSilence();

    // SHA-256 of the DER bytes of the leaf certificate the host presented, as 64 lower-case hex
    // characters. Only on a viewer's connection, and only once the host has presented one:
    // set before onReady runs.
    std::optional<std::string> hostCertificate() const;
    // The other end, for log lines.
    std::string remote() const;
    // Bytes given to send that have not left for the network yet.
    std::size_t backlog() const;
    // Bytes read from the other end that have not been handed up yet.
    std::size_t unhandled() const;

private:
    explicit SignalConnection(Endpoint to);
    explicit SignalConnection(std::unique_ptr<QSslSocket> accepted);
    explicit SignalConnection(Handover handover);

    // Where a worker hands an encoded message back: this connection's context object, until
    // the connection goes.
    struct Home {
        std::mutex lock;
        QObject* receiver = nullptr;
    };
    // One message waiting its turn behind one still being encoded; empty bytes send nothing.
    struct Outgoing {
        std::optional<std::string> bytes;
    };

    // Shared with the TLS step that fills it, so it is read and written under its lock.
    struct CertificateBox {
        mutable std::mutex lock;
        std::optional<std::string> stored;
    };

    void connectStream();
    void adopt(std::unique_ptr<SecureStream> stream, const std::string& failure);
    void becomeReady();
    void receive();
    bool readMore();
    void deliverSome();
    void continueNextTurn();
    void checkBurst();
    void deliver(const std::string& body);
    void socketFailed();
    void write(const std::string& bytes);
    void writeNow(const std::string& bytes);
    void writeOutgoing();
    void checkPendingClose();
    void drained();
    void releaseStream();
    template <class Work>
    void later(Work work);

    std::unique_ptr<SecureStream> stream_;
    // Receiver of the connection's timers and queued calls, so they all go when it does.
    std::unique_ptr<QObject> context_;
    std::optional<Endpoint> endpoint_;
    // Until the handshake elsewhere hands the stream over; what is sent meanwhile waits here.
    std::optional<Handover> handover_;
    std::string waitingToBeWritten_;
    std::shared_ptr<Home> home_;
    // In sending order, from the first message still being encoded elsewhere; empty when none is.
    std::deque<std::shared_ptr<Outgoing>> outgoing_;
    std::shared_ptr<CertificateBox> observed_;
    SignalFramer framer_;
    std::string remote_;
    std::optional<std::string> pendingCloseReason_;
    // The socket ended while messages were still waiting to be handed up: the close that
    // follows once they are.
    std::optional<std::string> endedWith_;
    bool continuing_ = false;
    // Owned by context_.
    QTimer* nextShare_ = nullptr;
    bool started_ = false;
    bool ready_ = false;
    bool receiving_ = true;
    // Too much waits to be sent: what arrives stays unread until it drains.
    bool throttled_ = false;
    bool closed_ = false;
    // Large messages were framed and not all handed up yet.
    bool burst_ = false;
};

}  // namespace duvo
