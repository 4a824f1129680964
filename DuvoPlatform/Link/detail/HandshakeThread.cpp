#include "DuvoPlatform/Link/detail/HandshakeThread.h"

#include "DuvoPlatform/Link/detail/TlsChannel.h"
#include "DuvoPlatform/Support/HandOff.h"

#include <QCoreApplication>
#include <QHostAddress>
#include <QMetaObject>
#include <QObject>
#include <QSslCertificate>
#include <QSslKey>
#include <QTimer>

#include <openssl/crypto.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <set>

namespace duvo {

using Deliver = std::function<void(std::unique_ptr<SecureStream>, std::string)>;

// One accepted connection on its way through TLS. Its fields are split by thread: the
// handshake thread drives the stream until it is encrypted or failed; the main thread keeps
// the outcome until the connection asks for it, or lets it go.
struct HandshakeThread::Ticket {
    // Handshake thread only.
    std::unique_ptr<TlsChannel> channel;
    QObject* watch = nullptr;  // receives the stream's events and the limit, so both go with it

    // Main thread only.
    bool finished = false;
    bool abandoned = false;
    std::unique_ptr<SecureStream> result;
    std::string reason;
    Deliver deliver;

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
        std::string failure;
        if (!identity_ || presented_ != tls.localCertificate()) {
            identity_ = TlsChannel::serverIdentity(tls.localCertificate(), tls.privateKey(), failure);
            presented_ = identity_ ? tls.localCertificate() : QSslCertificate();
        }
        if (!identity_) {
            ::close(static_cast<int>(descriptor));
            arrive(ticket, nullptr, "failed: " + failure);
            return;
        }
        auto channel = TlsChannel::server(descriptor, *identity_, failure);
        if (!channel) {
            arrive(ticket, nullptr, failure);
            return;
        }
        ticket->channel = std::move(channel);
        ticket->watch = new QObject(this);
        active_.insert(ticket);
        TlsChannel& raw = *ticket->channel;
        // Queued: the stream is still inside its own read step when it says it is encrypted, and
        // must be left before it goes to the main thread.
        raw.onEncrypted = [this, ticket, watch = ticket->watch] {
            QMetaObject::invokeMethod(watch, [this, ticket] { succeed(ticket); }, Qt::QueuedConnection);
        };
        raw.onEnded = [this, ticket] {
            if (!ticket->channel) return;
            const auto error = ticket->channel->error();
            fail(ticket, error == QAbstractSocket::UnknownSocketError ? std::string("closed")
                                                                      : "failed: " + ticket->channel->errorString());
        };
        QTimer::singleShot(limit, ticket->watch, [this, ticket] {
            fail(ticket, "not ready within " + std::to_string(limit.count()) + " s");
        });
        raw.startServer();
    }

    void fail(const std::shared_ptr<Ticket>& ticket, const std::string& reason) {
        auto channel = letGo(ticket);
        if (!channel) return;
        channel.reset();
        arrive(ticket, nullptr, reason);
    }

    void abortAll() {
        const auto tickets = active_;
        for (const auto& ticket : tickets) fail(ticket, "closed");
    }

private:
    void succeed(const std::shared_ptr<Ticket>& ticket) {
        auto channel = letGo(ticket);
        if (!channel) return;
        // Bytes the viewer sent right after the handshake wait in the stream's buffers; the
        // connection reads them once it has the stream.
        channel->moveToThread(QCoreApplication::instance()->thread());
        arrive(ticket, channel.release(), {});
    }

    // Takes the stream from the ticket and cuts it from this thread's watch; nothing when the
    // handshake has already ended.
    std::unique_ptr<TlsChannel> letGo(const std::shared_ptr<Ticket>& ticket) {
        auto channel = std::move(ticket->channel);
        if (!channel) return nullptr;
        channel->onEncrypted = nullptr;
        channel->onEnded = nullptr;
        std::exchange(ticket->watch, nullptr)->deleteLater();
        active_.erase(ticket);
        return channel;
    }

    // The stream, if any, is owned by the call until it reaches the main thread.
    static void arrive(const std::shared_ptr<Ticket>& ticket, SecureStream* stream, std::string reason) {
        postTo(
            QCoreApplication::instance(),
            [ticket, stream, reason = std::move(reason)] {
                std::unique_ptr<SecureStream> owned(stream);
                ticket->finished = true;
                if (ticket->abandoned) {
                    SecureStream::retire(std::move(owned));
                    return;
                }
                ticket->result = std::move(owned);
                ticket->reason = reason;
                Ticket::handOverWhenBoth(ticket);
            });
    }

    std::set<std::shared_ptr<Ticket>> active_;
    // Made at the first connection and again only when the certificate changes.
    std::shared_ptr<const TlsChannel::ServerIdentity> identity_;
    QSslCertificate presented_;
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
        SecureStream::retire(std::move(ticket->result));
        if (!ticket->finished) {
            postTo(self->hub_, [hub = self->hub_, ticket] { hub->fail(ticket, "closed"); });
        }
    };
    return handover;
}

}  // namespace duvo
