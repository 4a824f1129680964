#include "DuvoPlatform/Link/detail/HandshakeThread.h"

#include "DuvoPlatform/Link/detail/AcceptedSocket.h"
#include "DuvoPlatform/Support/HandOff.h"

#include <QCoreApplication>
#include <QHostAddress>
#include <QMetaObject>
#include <QObject>
#include <QSslSocket>
#include <QTimer>

#include <openssl/crypto.h>

#include <netinet/in.h>
#include <sys/socket.h>

#include <set>

namespace duvo {

using Deliver = std::function<void(std::unique_ptr<QSslSocket>, std::string)>;

// One accepted connection on its way through TLS. Its fields are split by thread: the
// handshake thread drives the socket until it is encrypted or failed; the main thread keeps
// the outcome until the connection asks for it, or lets it go.
struct HandshakeThread::Ticket {
    // Handshake thread only.
    QSslSocket* socket = nullptr;
    QObject* watch = nullptr;  // receives the socket's signals and the limit, so both go with it

    // Main thread only.
    bool finished = false;
    bool abandoned = false;
    std::unique_ptr<QSslSocket> result;
    std::string reason;
    Deliver deliver;

    ~Ticket() {
        if (result) result.release()->deleteLater();
    }

    // Main thread: the outcome goes to the connection once it has asked and it has arrived,
    // always from a later turn of the event loop.
    static void handOverWhenBoth(const std::shared_ptr<Ticket>& ticket) {
        if (!ticket->finished || !ticket->deliver || ticket->abandoned) return;
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [ticket] {
                if (!ticket->deliver || ticket->abandoned) return;
                auto deliver = std::exchange(ticket->deliver, nullptr);
                deliver(std::move(ticket->result), ticket->reason);
            },
            Qt::QueuedConnection);
    }
};

class HandshakeThread::Hub : public QObject {
public:
    void start(const std::shared_ptr<Ticket>& ticket, qintptr descriptor, const QSslConfiguration& tls) {
        auto socket = adoptAccepted(descriptor, tls);
        if (!socket) {
            arrive(ticket, nullptr, "failed: the connection could not be taken over");
            return;
        }
        ticket->socket = socket.release();
        ticket->watch = new QObject(this);
        active_.insert(ticket);
        QSslSocket* raw = ticket->socket;
        // Queued: the socket is still inside its own read step when it says it is encrypted, and
        // must be left before it goes to the main thread.
        QObject::connect(
            raw, &QSslSocket::encrypted, ticket->watch, [this, ticket] { succeed(ticket); }, Qt::QueuedConnection);
        const auto failed = [this, ticket] {
            if (!ticket->socket) return;
            const auto error = ticket->socket->error();
            fail(ticket, error == QAbstractSocket::UnknownSocketError
                             ? std::string("closed")
                             : "failed: " + ticket->socket->errorString().toStdString());
        };
        QObject::connect(raw, &QAbstractSocket::errorOccurred, ticket->watch, failed);
        QObject::connect(raw, &QAbstractSocket::disconnected, ticket->watch, failed);
        QTimer::singleShot(limit, ticket->watch, [this, ticket] {
            fail(ticket, "not ready within " + std::to_string(limit.count()) + " s");
        });
        raw->startServerEncryption();
    }

    void fail(const std::shared_ptr<Ticket>& ticket, const std::string& reason) {
        QSslSocket* socket = letGo(ticket);
        if (!socket) return;
        socket->abort();
        socket->deleteLater();
        arrive(ticket, nullptr, reason);
    }

    void abortAll() {
        const auto tickets = active_;
        for (const auto& ticket : tickets) fail(ticket, "closed");
    }

private:
    void succeed(const std::shared_ptr<Ticket>& ticket) {
        QSslSocket* socket = letGo(ticket);
        if (!socket) return;
        // Bytes the viewer sent right after the handshake wait in the socket's buffer; the
        // connection reads them once it has the socket.
        socket->moveToThread(QCoreApplication::instance()->thread());
        arrive(ticket, socket, {});
    }

    // Takes the socket from the ticket and cuts it from this thread's watch; nothing when the
    // handshake has already ended.
    QSslSocket* letGo(const std::shared_ptr<Ticket>& ticket) {
        QSslSocket* socket = std::exchange(ticket->socket, nullptr);
        if (!socket) return nullptr;
        QObject::disconnect(socket, nullptr, ticket->watch, nullptr);
        std::exchange(ticket->watch, nullptr)->deleteLater();
        active_.erase(ticket);
        return socket;
    }

    static void arrive(const std::shared_ptr<Ticket>& ticket, QSslSocket* socket, std::string reason) {
        postTo(
            QCoreApplication::instance(),
            [ticket, socket, reason = std::move(reason)] {
                ticket->finished = true;
                if (ticket->abandoned) {
                    if (socket) socket->deleteLater();
                    return;
                }
                ticket->result.reset(socket);
                ticket->reason = reason;
                Ticket::handOverWhenBoth(ticket);
            });
    }

    std::set<std::shared_ptr<Ticket>> active_;
};

std::shared_ptr<HandshakeThread> HandshakeThread::make() {
    return std::shared_ptr<HandshakeThread>(new HandshakeThread());
}

HandshakeThread::HandshakeThread() : hub_(new Hub) {
    thread_.setObjectName("com.fenwarik.duvo.tls");
    // OpenSSL keeps random generators per thread and frees them only as the thread exits,
    // which may be after wait() has returned; they go here, on the thread, before it ends.
    QObject::connect(&thread_, &QThread::finished, [] { OPENSSL_thread_stop(); });
    hub_->moveToThread(&thread_);
    thread_.start();
}

HandshakeThread::~HandshakeThread() {
    // Sockets still in their handshake end here; their connections hear "closed".
    runOn(hub_, [hub = hub_] { hub->abortAll(); });
    thread_.quit();
    thread_.wait();
    delete hub_;
}

std::string HandshakeThread::peerOf(qintptr descriptor) {
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    if (::getpeername(static_cast<int>(descriptor), reinterpret_cast<sockaddr*>(&address), &length) != 0) return {};
    const QHostAddress host(reinterpret_cast<const sockaddr*>(&address));
    const auto port = address.ss_family == AF_INET6 ? ntohs(reinterpret_cast<const sockaddr_in6*>(&address)->sin6_port)
                                                     : ntohs(reinterpret_cast<const sockaddr_in*>(&address)->sin_port);
    return host.toString().toStdString() + ":" + std::to_string(port);
}

SignalConnection::Handover HandshakeThread::begin(qintptr descriptor, const QSslConfiguration& tls) {
    auto ticket = std::make_shared<Ticket>();
    SignalConnection::Handover handover;
    handover.remote = peerOf(descriptor);
    postTo(hub_, [hub = hub_, ticket, descriptor, tls] { hub->start(ticket, descriptor, tls); });

    auto self = shared_from_this();
    handover.take = [self, ticket](Deliver deliver) {
        ticket->deliver = std::move(deliver);
        Ticket::handOverWhenBoth(ticket);
    };
    handover.abandon = [self, ticket] {
        if (ticket->abandoned) return;
        ticket->abandoned = true;
        ticket->deliver = nullptr;
        if (ticket->result) ticket->result.release()->deleteLater();
        if (!ticket->finished) {
            postTo(self->hub_, [hub = self->hub_, ticket] { hub->fail(ticket, "closed"); });
        }
    };
    return handover;
}

}  // namespace duvo
