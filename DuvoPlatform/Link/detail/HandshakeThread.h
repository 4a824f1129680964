#pragma once

#include "DuvoPlatform/Link/SignalConnection.h"

#include <QSslConfiguration>
#include <QThread>

#include <chrono>
#include <memory>
#include <string>

class QObject;

namespace duvo {

// The server side of TLS for the listener's new connections, on a thread of its own. Each
// handshake signs with the identity's RSA key: sixteen viewers arriving together would hold the
// main thread for tens of milliseconds while it did so. An encrypted stream is moved to the main
// thread and handed to its connection there. Made, used and dropped on the main thread.
class HandshakeThread : public std::enable_shared_from_this<HandshakeThread> {
public:
    // A backstop only: the connection's own readiness limit ends a slow handshake first.
    static constexpr std::chrono::seconds limit{10};

    static std::shared_ptr<HandshakeThread> make();
    ~HandshakeThread();

    HandshakeThread(const HandshakeThread&) = delete;
    HandshakeThread& operator=(const HandshakeThread&) = delete;

    // Takes over the accepted descriptor on the thread and starts the handshake at once. The
    // handover keeps this thread alive until its connection has the stream or lets it go.
    SignalConnection::Handover begin(qintptr descriptor, const QSslConfiguration& tls);

    // The other end of a connected descriptor as "address:port"; empty when it cannot be read.
    static std::string peerOf(qintptr descriptor);

private:
    HandshakeThread();

    struct Ticket;
    class Hub;

    QThread thread_;
    // Lives on the thread; deleted once the thread has stopped.
    Hub* hub_ = nullptr;
};

}  // namespace duvo
