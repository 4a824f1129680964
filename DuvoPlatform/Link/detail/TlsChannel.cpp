#include "DuvoPlatform/Link/detail/TlsChannel.h"

#include "DuvoPlatform/Support/EventLog.h"

#include <QMetaObject>
#include <QObject>
#include <QSslCertificate>
#include <QSslKey>
#include <QTcpSocket>
#include <QThread>

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>

namespace duvo {

namespace {

// A TLS record's header: type, version, and the length of what follows.
constexpr qint64 recordHeaderBytes = 5;

template <class Handle, void (*free)(Handle*)>
struct Freer {
    void operator()(Handle* handle) const { free(handle); }
};
using Context = std::unique_ptr<SSL_CTX, Freer<SSL_CTX, SSL_CTX_free>>;
using Session = std::unique_ptr<SSL, Freer<SSL, SSL_free>>;
using Certificate = std::unique_ptr<X509, Freer<X509, X509_free>>;
using Key = std::unique_ptr<EVP_PKEY, Freer<EVP_PKEY, EVP_PKEY_free>>;
using Buffer = std::unique_ptr<BIO, Freer<BIO, BIO_free_all>>;

// OpenSSL's reason for the latest failure on this thread, and its queue emptied.
std::string lastError() {
    const unsigned long code = ERR_get_error();
    ERR_clear_error();
    if (code == 0) return "unknown TLS error";
    std::array<char, 256> text{};
    ERR_error_string_n(code, text.data(), text.size());
    return text.data();
}

}  // namespace

struct TlsChannel::Tls {
    Context context;
    Session session;
    BIO* incoming = nullptr;  // owned by session
    BIO* outgoing = nullptr;  // owned by session
    // Once the handshake is over: records received that carried no application data (key
    // updates, alerts, other handshake messages) in the current second.
    bool counting = false;
    std::chrono::steady_clock::time_point windowStart;
    int controlRecords = 0;

    // OpenSSL names each decrypted record's inner type as it reads it.
    static void observe(int writing, int, int contentType, const void* bytes, std::size_t length, SSL*, void* self) {
        auto& tls = *static_cast<Tls*>(self);
        if (writing || !tls.counting || contentType != SSL3_RT_INNER_CONTENT_TYPE || length != 1) return;
        if (*static_cast<const unsigned char*>(bytes) == SSL3_RT_APPLICATION_DATA) return;
        const auto now = std::chrono::steady_clock::now();
        if (now - tls.windowStart >= std::chrono::seconds(1)) {
            tls.windowStart = now;
            tls.controlRecords = 0;
        }
        ++tls.controlRecords;
    }
    bool tooManyControlRecords() const { return controlRecords > controlRecordsPerSecond; }

    // TLS 1.3 only. No certificate is judged here: the host's is self-signed and the viewer's
    // trust record decides about it; viewers present none.
    static Context makeContext(bool serving, X509* certificate, EVP_PKEY* key, std::string& failure) {
        Context context(SSL_CTX_new(serving ? TLS_server_method() : TLS_client_method()));
        if (!context || SSL_CTX_set_min_proto_version(context.get(), TLS1_3_VERSION) != 1) {
            failure = "TLS is unavailable: " + lastError();
            return nullptr;
        }
        SSL_CTX_set_verify(context.get(), SSL_VERIFY_NONE, nullptr);
        // Nobody resumes a session: a reconnecting viewer does the whole handshake again.
        SSL_CTX_set_session_cache_mode(context.get(), SSL_SESS_CACHE_OFF);
        if (serving) {
            SSL_CTX_set_num_tickets(context.get(), 0);
            if (SSL_CTX_use_certificate(context.get(), certificate) != 1 ||
                SSL_CTX_use_PrivateKey(context.get(), key) != 1 || SSL_CTX_check_private_key(context.get()) != 1) {
                failure = "the TLS identity cannot be presented: " + lastError();
                return nullptr;
            }
        }
        return context;
    }

    // A connection's own state over `context`, of which it holds a reference.
    static std::unique_ptr<Tls> make(bool serving, SSL_CTX* context, std::string& failure) {
        auto tls = std::make_unique<Tls>();
        SSL_CTX_up_ref(context);
        tls->context.reset(context);
        tls->session.reset(SSL_new(context));
        Buffer incoming(BIO_new(BIO_s_mem()));
        Buffer outgoing(BIO_new(BIO_s_mem()));
        if (!tls->session || !incoming || !outgoing) {
            failure = "TLS is unavailable: " + lastError();
            return nullptr;
        }
        // Empty means "more to come", never the end: the end is the socket's to say.
        BIO_set_mem_eof_return(incoming.get(), -1);
        tls->incoming = incoming.release();
        tls->outgoing = outgoing.release();
        SSL_set_bio(tls->session.get(), tls->incoming, tls->outgoing);
        SSL_set_msg_callback(tls->session.get(), &Tls::observe);
        SSL_set_msg_callback_arg(tls->session.get(), tls.get());
        if (serving) {
            SSL_set_accept_state(tls->session.get());
        } else {
            SSL_set_connect_state(tls->session.get());
        }
        return tls;
    }
};

struct TlsChannel::ServerIdentity {
    Context context;
};

std::unique_ptr<TlsChannel> TlsChannel::client() {
    std::string failure;
    const auto context = Tls::makeContext(false, nullptr, nullptr, failure);
    auto tls = context ? Tls::make(false, context.get(), failure) : nullptr;
    if (!tls) throw std::runtime_error(failure);
    return std::unique_ptr<TlsChannel>(new TlsChannel(std::move(tls), false));
}

std::shared_ptr<const TlsChannel::ServerIdentity> TlsChannel::serverIdentity(const QSslCertificate& certificate,
                                                                            const QSslKey& key,
                                                                            std::string& failure) {
    const QByteArray der = certificate.toDer();
    const auto* derBytes = reinterpret_cast<const unsigned char*>(der.constData());
    Certificate x509(d2i_X509(nullptr, &derBytes, static_cast<long>(der.size())));
    const QByteArray pem = key.toPem();
    Buffer pemBuffer(BIO_new_mem_buf(pem.constData(), static_cast<int>(pem.size())));
    Key privateKey(pemBuffer ? PEM_read_bio_PrivateKey(pemBuffer.get(), nullptr, nullptr, nullptr) : nullptr);
    if (!x509 || !privateKey) {
        failure = "the TLS identity cannot be presented";
        return nullptr;
    }
    auto identity = std::make_shared<ServerIdentity>();
    identity->context = Tls::makeContext(true, x509.get(), privateKey.get(), failure);
    if (!identity->context) return nullptr;
    return identity;
}

std::unique_ptr<TlsChannel> TlsChannel::server(qintptr descriptor, const QSslCertificate& certificate,
                                               const QSslKey& key, std::string& failure) {
    const auto identity = serverIdentity(certificate, key, failure);
    if (!identity) {
        failure = "failed: " + failure;
        ::close(static_cast<int>(descriptor));
        return nullptr;
    }
    return server(descriptor, *identity, failure);
}

std::unique_ptr<TlsChannel> TlsChannel::server(qintptr descriptor, const ServerIdentity& identity,
                                               std::string& failure) {
    auto tls = Tls::make(true, identity.context.get(), failure);
    if (!tls) {
        failure = "failed: " + failure;
        ::close(static_cast<int>(descriptor));
        return nullptr;
    }
    std::unique_ptr<TlsChannel> channel(new TlsChannel(std::move(tls), true));
    if (!channel->socket_->setSocketDescriptor(descriptor)) {
        // Qt lets go of a descriptor it refuses; nobody else holds it.
        ::close(static_cast<int>(descriptor));
        EventLog::write("net", "an accepted connection could not be taken over: " +
                                   channel->socket_->errorString().toStdString());
        failure = "failed: the connection could not be taken over";
        return nullptr;
    }
    return channel;
}

TlsChannel::TlsChannel(std::unique_ptr<Tls> tls, bool serving)
    : tls_(std::move(tls)), socket_(new QTcpSocket), serving_(serving) {
    context_ = new QObject(socket_);
    wire();
}

TlsChannel::~TlsChannel() {
    // The context goes with the socket: the stream may be dropped from a call the context is
    // delivering.
    QObject::disconnect(socket_, nullptr, context_, nullptr);
    socket_->abort();
    socket_->deleteLater();
}

void TlsChannel::wire() {
    socket_->setReadBufferSize(qint64(socketBufferBytes));
    QObject::connect(socket_, &QAbstractSocket::connected, context_, [this] { handshake(); });
    QObject::connect(socket_, &QIODevice::readyRead, context_, [this] {
        if (!encrypted_) {
            handshake();
        } else {
            call(onReadable);
        }
    });
    QObject::connect(socket_, &QIODevice::bytesWritten, context_, [this] { call(onWritten); });
    QObject::connect(socket_, &QAbstractSocket::errorOccurred, context_, [this] { ended(); });
    QObject::connect(socket_, &QAbstractSocket::disconnected, context_, [this] { ended(); });
}

void TlsChannel::moveToThread(QThread* thread) { socket_->moveToThread(thread); }

QAbstractSocket& TlsChannel::socket() { return *socket_; }

void TlsChannel::connectToHost(const std::string& host, std::uint16_t port) {
    started_ = true;
    socket_->connectToHost(QString::fromStdString(host), port);
}

void TlsChannel::startServer() {
    if (started_) return;
    started_ = true;
    handshake();
}

void TlsChannel::handshake() {
    if (encrypted_ || failure_ || !started_) return;
    SSL* session = tls_->session.get();
    for (;;) {
        ERR_clear_error();
        const int result = SSL_do_handshake(session);
        flush();
        if (result == 1) break;
        if (SSL_get_error(session, result) == SSL_ERROR_WANT_READ) {
            if (feed()) continue;
            return;
        }
        fail("Error during SSL handshake: " + lastError());
        return;
    }
    encrypted_ = true;
    tls_->counting = true;
    tls_->windowStart = std::chrono::steady_clock::now();
    if (!waiting_.empty()) write(std::exchange(waiting_, {}));
    call(onEncrypted);
    // Bytes sent right behind the handshake wait already; no new signal would announce them.
    if (encrypted_ && hasUnread()) call(onReadable);
}

// OpenSSL is given one record at a time, so that it handles no more between two of our checks.
bool TlsChannel::feed() {
    if (recordLeft_ == 0) {
        std::array<unsigned char, recordHeaderBytes> header{};
        if (socket_->peek(reinterpret_cast<char*>(header.data()), recordHeaderBytes) < recordHeaderBytes) return false;
        recordLeft_ = recordHeaderBytes + ((std::size_t(header[3]) << 8) | header[4]);
        ++recordsFed_;
    }
    const qint64 available = socket_->bytesAvailable();
    if (available <= 0) return false;
    const QByteArray bytes = socket_->read(std::min<qint64>(available, qint64(recordLeft_)));
    if (bytes.isEmpty()) return false;
    recordLeft_ -= std::size_t(bytes.size());
    BIO_write(tls_->incoming, bytes.constData(), static_cast<int>(bytes.size()));
    return true;
}

void TlsChannel::flush() {
    std::array<char, 16 * 1024> chunk{};
    while (BIO_ctrl_pending(tls_->outgoing) > 0) {
        const int taken = BIO_read(tls_->outgoing, chunk.data(), static_cast<int>(chunk.size()));
        if (taken <= 0) break;
        // A socket already closed takes nothing: the end is reported on its own.
        socket_->write(chunk.data(), taken);
    }
}

std::string TlsChannel::read(std::size_t most) {
    std::string out;
    if (!encrypted_ || failure_ || goodbyeReceived_) return out;
    SSL* session = tls_->session.get();
    std::array<char, 16 * 1024> chunk{};
    const std::size_t firstRecord = recordsFed_;
    while (out.size() < most) {
        ERR_clear_error();
        const int got = SSL_read(session, chunk.data(), static_cast<int>(std::min(chunk.size(), most - out.size())));
        if (tls_->tooManyControlRecords()) {
            fail("more than " + std::to_string(controlRecordsPerSecond) +
                 " TLS records without data in a second");
            break;
        }
        if (got > 0) {
            out.append(chunk.data(), std::size_t(got));
            continue;
        }
        const int reason = SSL_get_error(session, got);
        if (reason == SSL_ERROR_WANT_READ) {
            if (recordsFed_ - firstRecord >= recordsPerRead && recordLeft_ == 0) {
                // The rest waits for the next turn of the event loop, so that others are served.
                readableLater();
                break;
            }
            if (feed()) continue;
            break;
        }
        if (reason == SSL_ERROR_ZERO_RETURN) {
            // The other end said goodbye: everything it sent has been read.
            goodbyeReceived_ = true;
            ended();
            break;
        }
        fail("TLS read failed: " + lastError());
        break;
    }
    // Reading may call for an answer (a key update).
    if (!failure_) flush();
    return out;
}

bool TlsChannel::hasUnread() const {
    if (!encrypted_ || failure_ || goodbyeReceived_) return false;
    return SSL_pending(tls_->session.get()) > 0 || BIO_ctrl_pending(tls_->incoming) > 0 || socket_->bytesAvailable() > 0;
}

bool TlsChannel::write(std::string_view bytes) {
    if (failure_) return false;
    if (!encrypted_) {
        waiting_.append(bytes);
        return true;
    }
    SSL* session = tls_->session.get();
    while (!bytes.empty()) {
        ERR_clear_error();
        const int taken = SSL_write(session, bytes.data(), static_cast<int>(std::min<std::size_t>(bytes.size(), 1u << 30)));
        if (taken <= 0) {
            fail("TLS write failed: " + lastError());
            return false;
        }
        bytes.remove_prefix(std::size_t(taken));
    }
    flush();
    return true;
}

std::size_t TlsChannel::bytesToWrite() const {
    return waiting_.size() + BIO_ctrl_pending(tls_->outgoing) + std::size_t(socket_->bytesToWrite());
}

std::optional<std::string> TlsChannel::peerCertificate() const {
    X509* leaf = SSL_get0_peer_certificate(tls_->session.get());
    if (!leaf) return std::nullopt;
    unsigned char* der = nullptr;
    const int length = i2d_X509(leaf, &der);
    if (length <= 0) return std::nullopt;
    std::string bytes(reinterpret_cast<const char*>(der), std::size_t(length));
    OPENSSL_free(der);
    return bytes;
}

QAbstractSocket::SocketError TlsChannel::error() const {
    if (failure_) return encrypted_ ? QAbstractSocket::SslInternalError : QAbstractSocket::SslHandshakeFailedError;
    if (goodbyeReceived_) return QAbstractSocket::RemoteHostClosedError;
    return socket_->error();
}

std::string TlsChannel::errorString() const {
    if (failure_) return *failure_;
    if (goodbyeReceived_) return "The remote host closed the connection";
    return socket_->errorString().toStdString();
}

void TlsChannel::fail(const std::string& reason) {
    if (failure_) return;
    failure_ = reason;
    socket_->abort();
    ended();
}

// Runs the step from a later turn of the event loop, unless the stream is gone by then.
void TlsChannel::later(std::function<void()> step) {
    QMetaObject::invokeMethod(
        context_,
        [step = std::move(step), alive = std::weak_ptr<const bool>(alive_)] {
            if (alive.lock()) step();
        },
        Qt::QueuedConnection);
}

void TlsChannel::readableLater() {
    if (readableQueued_) return;
    readableQueued_ = true;
    later([this] {
        readableQueued_ = false;
        if (hasUnread()) call(onReadable);
    });
}

// Reported from the next turn of the event loop, once: the end may be found in the middle of a
// read its owner asked for.
void TlsChannel::ended() {
    if (endReported_) return;
    endReported_ = true;
    later([this] { call(onEnded); });
}

void TlsChannel::beginGoodbye() {
    if (encrypted_ && !failure_) {
        ERR_clear_error();
        SSL_shutdown(tls_->session.get());
        flush();
    }
    socket_->disconnectFromHost();
}

}  // namespace duvo
