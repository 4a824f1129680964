/*
 * Adapts a QSslSocket to the SecureStream interface: Qt performs the TLS, and the socket's signals
 * are passed on as the stream's callbacks. The connections hang on a context object that is a
 * child of the socket, so the destructor can cut them all at once. Connecting starts the client's
 * handshake, while an accepted socket needs startServer. Plain bytes then go through read and
 * write.
 */
#include "DuvoPlatform/Link/detail/SslSocketStream.h"

#include <QObject>
#include <QSslCertificate>
#include <QSslSocket>

namespace duvo {

SslSocketStream::SslSocketStream(std::unique_ptr<QSslSocket> socket, std::size_t readBuffer)
    : socket_(socket.release()), context_(new QObject(socket_)) {
    socket_->setReadBufferSize(qint64(readBuffer));
    // The member pointer is resolved when the signal fires, so a callback set or replaced after
    // construction is the one called.
    const auto forward = [this](std::function<void()> SecureStream::*member) {
        return [this, member] { call(this->*member); };
    };
    QObject::connect(socket_, &QSslSocket::encrypted, context_, forward(&SecureStream::onEncrypted));
    QObject::connect(socket_, &QIODevice::readyRead, context_, forward(&SecureStream::onReadable));
    QObject::connect(socket_, &QAbstractSocket::errorOccurred, context_, forward(&SecureStream::onEnded));
    QObject::connect(socket_, &QAbstractSocket::disconnected, context_, forward(&SecureStream::onEnded));
    QObject::connect(socket_, &QIODevice::bytesWritten, context_, forward(&SecureStream::onWritten));
    // Both write signals are needed because bytesToWrite counts both queues: one reports plain
    // bytes taken for encryption, the other encrypted bytes passed to the network.
    QObject::connect(socket_, &QSslSocket::encryptedBytesWritten, context_, forward(&SecureStream::onWritten));
}

SslSocketStream::~SslSocketStream() {
    // The context goes with the socket: the stream may be dropped from a call it is delivering.
    QObject::disconnect(socket_, nullptr, context_, nullptr);
    // abort can emit disconnected at once, so the connections must be cut first or onEnded would
    // be called on a stream being destroyed.
    socket_->abort();
    socket_->deleteLater();
}

QAbstractSocket& SslSocketStream::socket() { return *socket_; }

bool SslSocketStream::isEncrypted() const { return socket_->isEncrypted(); }

void SslSocketStream::connectToHost(const std::string& host, std::uint16_t port) {
    socket_->connectToHostEncrypted(QString::fromStdString(host), port);
}

void SslSocketStream::startServer() {
    // A socket that has already entered a TLS mode is left alone, so calling this on an encrypted
    // connection changes nothing.
    if (socket_->mode() == QSslSocket::UnencryptedMode) socket_->startServerEncryption();
}

std::string SslSocketStream::read(std::size_t) {
    const QByteArray bytes = socket_->readAll();
    return std::string(bytes.constData(), std::size_t(bytes.size()));
}

bool SslSocketStream::hasUnread() const { return socket_->bytesAvailable() > 0; }

bool SslSocketStream::write(std::string_view bytes) {
    return socket_->write(bytes.data(), qint64(bytes.size())) >= 0;
}

std::size_t SslSocketStream::bytesToWrite() const {
    return std::size_t(socket_->bytesToWrite() + socket_->encryptedBytesToWrite());
}

std::optional<std::string> SslSocketStream::peerCertificate() const {
    const QSslCertificate leaf = socket_->peerCertificate();
    // Null until the peer has presented a certificate, and for a peer that presents none.
    if (leaf.isNull()) return std::nullopt;
    const QByteArray der = leaf.toDer();
    return std::string(der.constData(), std::size_t(der.size()));
}

QAbstractSocket::SocketError SslSocketStream::error() const { return socket_->error(); }

std::string SslSocketStream::errorString() const { return socket_->errorString().toStdString(); }

void SslSocketStream::beginGoodbye() { socket_->disconnectFromHost(); }

}  // namespace duvo
