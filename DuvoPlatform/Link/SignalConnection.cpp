#include "DuvoPlatform/Link/SignalConnection.h"

#include "DuvoKit/Protocol/Frame.h"
#include "DuvoPlatform/Support/FreedMemory.h"
#include "DuvoPlatform/Support/EventLog.h"
#include "DuvoPlatform/Support/HandOff.h"
#include "DuvoPlatform/Link/TLSIdentity.h"
#include "DuvoPlatform/Link/detail/SslSocketStream.h"
#include "DuvoPlatform/Link/detail/TlsChannel.h"

#include <QHostAddress>
#include <QMetaObject>
#include <QThreadPool>
#include <QObject>
#include <QSslSocket>
#include <QTimer>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <cerrno>
#include <system_error>

namespace duvo {

namespace {

// A silent peer is noticed after about 20 s: 10 s idle, then two probes 5 s apart. Keepalive
// runs only while nothing is in flight, and both sides always have something in flight (the
// viewer pings twice a second): the same bound on unacknowledged data ends a busy link whose
// peer vanished, where the kernel's retransmissions alone would take about 15 minutes. It holds
// until the owner watches the silence itself (watchedForSilence).
void applyTransportOptions(QAbstractSocket& socket) {
    socket.setSocketOption(QAbstractSocket::LowDelayOption, 1);
    socket.setSocketOption(QAbstractSocket::KeepAliveOption, 1);
    const auto descriptor = socket.socketDescriptor();
    if (descriptor < 0) return;
    const int fd = static_cast<int>(descriptor);
    const int idle = 10, interval = 5, probes = 2;
    const unsigned int unacknowledged =
        static_cast<unsigned int>(std::chrono::milliseconds(SignalConnection::deadPeerLimit).count());
    setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
    setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
    setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &probes, sizeof probes);
    if (setsockopt(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, &unacknowledged, sizeof unacknowledged) != 0) {
        EventLog::write("net", std::string("a vanished peer may go unnoticed for minutes: TCP_USER_TIMEOUT refused: ") +
                                    std::generic_category().message(errno));
    }
}

std::string text(const QString& string) { return string.toStdString(); }

bool meansUnreachable(QAbstractSocket::SocketError error) {
    switch (error) {
        case QAbstractSocket::ConnectionRefusedError:
        case QAbstractSocket::HostNotFoundError:
        case QAbstractSocket::NetworkError:
        case QAbstractSocket::SocketTimeoutError:
        case QAbstractSocket::TemporaryError:
            return true;
        default:
            return false;
    }
}

}  // namespace

std::shared_ptr<SignalConnection> SignalConnection::make(Endpoint to) {
    return std::shared_ptr<SignalConnection>(new SignalConnection(std::move(to)));
}

std::shared_ptr<SignalConnection> SignalConnection::make(std::unique_ptr<QSslSocket> accepted) {
    return std::shared_ptr<SignalConnection>(new SignalConnection(std::move(accepted)));
}

std::shared_ptr<SignalConnection> SignalConnection::make(Handover handover) {
    return std::shared_ptr<SignalConnection>(new SignalConnection(std::move(handover)));
}

// The chain is not judged against any authority and no name is compared: the host's
// certificate is self-signed. Its fingerprint is recorded and the viewer's trust record
// decides; a handshake without a certificate is turned away in becomeReady.
SignalConnection::SignalConnection(Endpoint to)
    : stream_(TlsChannel::client()),
      context_(std::make_unique<QObject>()),
      endpoint_(std::move(to)),
      observed_(std::make_shared<CertificateBox>()) {
    remote_ = endpoint_->host + ":" + std::to_string(endpoint_->port);
}

SignalConnection::SignalConnection(std::unique_ptr<QSslSocket> accepted)
    : stream_(std::make_unique<SslSocketStream>(std::move(accepted), readBufferLimit)),
      context_(std::make_unique<QObject>()) {
    const QAbstractSocket& socket = stream_->socket();
    if (socket.peerPort() != 0) {
        remote_ = text(socket.peerAddress().toString()) + ":" + std::to_string(socket.peerPort());
    }
}

SignalConnection::SignalConnection(Handover handover)
    : context_(std::make_unique<QObject>()), handover_(std::move(handover)) {
    remote_ = handover_->remote;
}

SignalConnection::~SignalConnection() {
    if (handover_ && handover_->abandon) handover_->abandon();
    if (home_) {
        // A worker that finishes from now on finds nobody to hand its message to.
        std::lock_guard guard(home_->lock);
        home_->receiver = nullptr;
    }
    context_.reset();
    stream_.reset();
}

template <class Work>
void SignalConnection::later(Work work) {
    QMetaObject::invokeMethod(
        context_.get(),
        [weak = weak_from_this(), work = std::move(work)] {
            if (auto self = weak.lock()) work(*self);
        },
        Qt::QueuedConnection);
}

void SignalConnection::start() {
    if (started_ || closed_) return;
    started_ = true;
    if (!handover_) connectStream();

    // The check runs even if the connection was dropped and made again in the meantime: it
    // holds only this connection, weakly.
    QTimer::singleShot(readinessLimit, context_.get(), [weak = weak_from_this()] {
        auto self = weak.lock();
        if (self && !self->closed_ && !self->ready_) self->close("not ready within 5 s");
    });

    if (endpoint_) {
        stream_->connectToHost(endpoint_->host, endpoint_->port);
        return;
    }
    if (handover_) {
        handover_->take([weak = weak_from_this()](std::unique_ptr<SecureStream> stream, std::string failure) {
            if (auto self = weak.lock()) self->adopt(std::move(stream), failure);
        });
        return;
    }
    QAbstractSocket& socket = stream_->socket();
    applyTransportOptions(socket);
    if (socket.state() != QAbstractSocket::ConnectedState) {
        later([](SignalConnection& self) { self.close("closed"); });
    } else if (stream_->isEncrypted()) {
        later([](SignalConnection& self) { self.becomeReady(); });
    } else {
        stream_->startServer();
    }
}

void SignalConnection::connectStream() {
    SecureStream& stream = *stream_;
    const auto weak = weak_from_this();
    const auto with = [weak](auto member) {
        return [weak, member] {
            if (auto self = weak.lock()) ((*self).*member)();
        };
    };
    QAbstractSocket* socket = &stream.socket();
    QObject::connect(socket, &QAbstractSocket::connected, context_.get(), [socket] { applyTransportOptions(*socket); });
    stream.onEncrypted = with(&SignalConnection::becomeReady);
    stream.onReadable = with(&SignalConnection::receive);
    stream.onEnded = with(&SignalConnection::socketFailed);
    stream.onWritten = with(&SignalConnection::drained);
}

void SignalConnection::adopt(std::unique_ptr<SecureStream> stream, const std::string& failure) {
    handover_.reset();
    if (closed_) {
        SecureStream::retire(std::move(stream));
        return;
    }
    if (!stream) {
        close(failure);
        return;
    }
    stream_ = std::move(stream);
    connectStream();
    applyTransportOptions(stream_->socket());
    if (!waitingToBeWritten_.empty()) write(std::exchange(waitingToBeWritten_, {}));
    becomeReady();
}

void SignalConnection::becomeReady() {
    if (closed_ || ready_) return;
    const QAbstractSocket& socket = stream_->socket();
    if (socket.peerPort() != 0) {
        remote_ = text(socket.peerAddress().toString()) + ":" + std::to_string(socket.peerPort());
    }
    if (observed_) {
        const auto leaf = stream_->peerCertificate();
        // An absent certificate is never a fingerprint: without one there is nothing to pin.
        if (!leaf) {
            close("failed: the other Mac presented no certificate");
            return;
        }
        std::string fingerprint = TLSIdentity::fingerprintOf(Bytes(leaf->begin(), leaf->end()));
        std::lock_guard guard(observed_->lock);
        observed_->stored = std::move(fingerprint);
    }
    ready_ = true;
    auto self = shared_from_this();
    if (auto handler = onReady) handler();
    receive();
}

void SignalConnection::receive() {
    if (closed_ || !receiving_ || !ready_ || throttled_) return;
    auto self = shared_from_this();
    readMore();
    checkBurst();
    // The socket may report new bytes several times in one turn; a share already handed up
    // in this turn leaves the rest to the next.
    if (continuing_) return;
    deliverSome();
}

// Tops what waits to be handed up to the bound; true when anything came. The bound holds more
// than the largest message, so a message is never left waiting for bytes it cannot read.
bool SignalConnection::readMore() {
    if (!stream_) return false;
    const std::size_t waiting = framer_.waiting();
    const std::string bytes = stream_->read(waiting < readBufferLimit ? readBufferLimit - waiting : 0);
    framer_.append(bytes);
    return !bytes.empty();
}

void SignalConnection::deliverSome() {
    const auto turnEnds = std::chrono::steady_clock::now() + turnLimit;
    // One message at a time: each handler finishes before the next message is read, and a
    // handler that closes the connection stops the rest.
    for (int handled = 0; !closed_ && receiving_; ++handled) {
        if (backlog() > sendBacklog) {
            // Served again once the other end has read enough: drained() picks up from here.
            throttled_ = true;
            return;
        }
        if (handled == messagesPerTurn || (handled > 0 && std::chrono::steady_clock::now() >= turnEnds)) {
            continueNextTurn();
            return;
        }
        std::optional<std::string> body;
        try {
            body = framer_.next();
        } catch (const std::system_error& error) {
            close("failed: " + error.code().message());
            return;
        }
        if (!body) {
            // A message trickling in as many small records is read over several turns.
            if (stream_ && std::chrono::steady_clock::now() >= turnEnds && stream_->hasUnread()) {
                continueNextTurn();
                return;
            }
            if (readMore()) continue;
            checkBurst();
            break;
        }
        if (!body->empty()) deliver(*body);
    }
    if (endedWith_ && !closed_ && !continuing_) close(*endedWith_);
}

// Large messages grow the framer past what it keeps; once they are handed up, what they took
// (the framer's buffer, each decoded message) is free again and is given back to the system.
void SignalConnection::checkBurst() {
    if (framer_.heldBytes() > SignalFramer::keptBytes) {
        burst_ = true;
    } else if (std::exchange(burst_, false)) {
        releaseFreedMemorySoon();
    }
}

void SignalConnection::continueNextTurn() {
    if (continuing_) return;
    continuing_ = true;
    // A zero timer: it fires once the loop has handled what is waiting, other timers included.
    if (!nextShare_) {
        nextShare_ = new QTimer(context_.get());
        nextShare_->setSingleShot(true);
        nextShare_->setInterval(0);
        QObject::connect(nextShare_, &QTimer::timeout, context_.get(), [weak = weak_from_this()] {
            auto self = weak.lock();
            if (!self) return;
            self->continuing_ = false;
            self->receive();
        });
    }
    nextShare_->start();
}

void SignalConnection::deliver(const std::string& body) {
    std::optional<Signal> signal;
    try {
        signal = Frame::decode(body);
    } catch (...) {
        const auto version = Frame::versionOf(body);
        if (version && *version != DuvoProtocol::version) {
            receiving_ = false;
            if (auto handler = onOtherVersion) handler(*version);
            send(Signal::Refused{Refusal::versionMismatch},
                 "the other Mac runs protocol " + std::to_string(*version) + ", this one " +
                     std::to_string(DuvoProtocol::version));
        } else {
            close("unreadable message");
        }
        return;
    }
    if (auto handler = onSignal) handler(*signal);
}

void SignalConnection::socketFailed() {
    if (closed_ || !stream_ || endedWith_) return;
    // Whatever arrived before the end is still delivered, in order.
    if (ready_) receive();
    if (closed_) return;
    std::string reason;
    const auto error = stream_->error();
    const std::string description = stream_->errorString();
    if (pendingCloseReason_) {
        reason = *pendingCloseReason_;
    } else if (error == QAbstractSocket::UnknownSocketError) {
        reason = "closed";
    } else if (!ready_ && meansUnreachable(error)) {
        reason = "unreachable: " + description;
    } else if (ready_ && error == QAbstractSocket::RemoteHostClosedError) {
        reason = "receive failed: " + description;
    } else {
        reason = "failed: " + description;
    }
    // Messages still waiting go up over the next turns; the close follows the last of them.
    if (continuing_ && receiving_) {
        endedWith_ = std::move(reason);
        return;
    }
    close(reason);
}

void SignalConnection::send(const Signal& signal) {
    if (closed_) return;
    std::string body;
    try {
        body = Frame(signal).encoded();
    } catch (const std::exception& error) {
        // The message goes, the connection stays.
        EventLog::write("net", "a " + std::string(signal.key()) + " message could not be encoded: " + error.what());
        return;
    }
    write(SignalFramer::framed(body));
}

void SignalConnection::send(const Signal& signal, const std::string& thenCloseWith) {
    if (closed_ || pendingCloseReason_) return;
    std::string body;
    try {
        body = Frame(signal).encoded();
    } catch (const std::exception&) {
        close(thenCloseWith);
        return;
    }
    pendingCloseReason_ = thenCloseWith;
    write(SignalFramer::framed(body));
    later([](SignalConnection& self) { self.checkPendingClose(); });
}

void SignalConnection::sendEncodedApart(std::vector<Signal> messages) {
    if (closed_ || messages.empty()) return;
    if (!home_) {
        home_ = std::make_shared<Home>();
        home_->receiver = context_.get();
    }
    std::vector<std::shared_ptr<Outgoing>> places;
    for (std::size_t i = 0; i < messages.size(); ++i) {
        places.push_back(std::make_shared<Outgoing>());
        outgoing_.push_back(places.back());
    }
    // One worker for the lot, each message handed back as soon as it is encoded.
    QThreadPool::globalInstance()->start(handedOff([home = home_, weak = weak_from_this(), places, messages = std::move(messages)] {
        for (std::size_t i = 0; i < messages.size(); ++i) {
            std::string bytes;
            std::string failure;
            try {
                bytes = SignalFramer::framed(Frame(messages[i]).encoded());
            } catch (const std::exception& error) {
                failure = "a " + std::string(messages[i].key()) + " message could not be encoded: " + error.what();
            }
            std::lock_guard guard(home->lock);
            if (!home->receiver) return;
            postTo(
                home->receiver,
                [weak, slot = places[i], bytes = std::move(bytes), failure = std::move(failure)]() mutable {
                    auto self = weak.lock();
                    if (!self) return;
                    // The message goes, the connection stays.
                    if (!failure.empty()) EventLog::write("net", failure);
                    slot->bytes = std::move(bytes);
                    self->writeOutgoing();
                });
        }
    }));
}

// Writes the messages at the head of the line that are ready, up to one still being encoded.
void SignalConnection::writeOutgoing() {
    while (!outgoing_.empty() && outgoing_.front()->bytes) {
        const auto bytes = std::move(*outgoing_.front()->bytes);
        outgoing_.pop_front();
        if (!closed_ && !bytes.empty()) writeNow(bytes);
    }
    if (outgoing_.empty() && pendingCloseReason_) later([](SignalConnection& self) { self.checkPendingClose(); });
}

void SignalConnection::write(const std::string& bytes) {
    if (!outgoing_.empty()) {
        outgoing_.push_back(std::make_shared<Outgoing>(Outgoing{bytes}));
        return;
    }
    writeNow(bytes);
}

void SignalConnection::writeNow(const std::string& bytes) {
    if (!stream_) {
        waitingToBeWritten_ += bytes;
        return;
    }
    if (!stream_->write(bytes)) {
        later([description = stream_->errorString()](SignalConnection& self) {
            self.close(self.pendingCloseReason_ ? *self.pendingCloseReason_ : "send failed: " + description);
        });
        return;
    }
    if (backlog() > sendBacklogLimit && !closed_) {
        later([](SignalConnection& self) {
            self.close("the other Mac reads nothing: over " + std::to_string(sendBacklogLimit >> 20) +
                       " MB wait to be sent");
        });
    }
}

std::size_t SignalConnection::backlog() const {
    std::size_t bytes = waitingToBeWritten_.size();
    for (const auto& waiting : outgoing_) {
        if (waiting->bytes) bytes += waiting->bytes->size();
    }
    if (stream_) bytes += stream_->bytesToWrite();
    return bytes;
}

std::size_t SignalConnection::unhandled() const { return framer_.waiting(); }

void SignalConnection::drained() {
    checkPendingClose();
    if (!throttled_ || closed_ || backlog() > sendBacklog / 2) return;
    throttled_ = false;
    receive();
}

void SignalConnection::checkPendingClose() {
    if (closed_ || !pendingCloseReason_ || !stream_ || !outgoing_.empty()) return;
    // Processed means handed to the kernel: nothing left in the stream's plain or encrypted
    // buffers. Closing gracefully then still lets the peer read it.
    if (stream_->bytesToWrite() == 0) close(*pendingCloseReason_);
}

void SignalConnection::close(const std::string& reason) {
    if (closed_) return;
    closed_ = true;
    auto self = weak_from_this().lock();  // owners may drop the connection from onClose
    if (handover_) {
        if (handover_->abandon) handover_->abandon();
        handover_.reset();
    }
    releaseStream();
    if (std::exchange(burst_, false)) releaseFreedMemorySoon();
    auto closeHandler = std::move(onClose);
    auto endedHandler = std::move(onEnded);
    onClose = nullptr;
    onEnded = nullptr;
    onOtherVersion = nullptr;
    onSignal = nullptr;
    if (closeHandler) closeHandler(reason);
    if (endedHandler) endedHandler();
}

void SignalConnection::watchedForSilence() {
    if (!stream_) return;
    const auto descriptor = stream_->socket().socketDescriptor();
    if (descriptor < 0) return;
    const unsigned int none = 0;
    setsockopt(static_cast<int>(descriptor), IPPROTO_TCP, TCP_USER_TIMEOUT, &none, sizeof none);
}

void SignalConnection::releaseStream() {
    if (!stream_) return;
    QObject::disconnect(&stream_->socket(), nullptr, context_.get(), nullptr);
    SecureStream::retire(std::move(stream_));
}

std::optional<std::string> SignalConnection::hostCertificate() const {
    if (!observed_) return std::nullopt;
    std::lock_guard guard(observed_->lock);
    return observed_->stored;
}

std::string SignalConnection::remote() const { return remote_; }

}  // namespace duvo
