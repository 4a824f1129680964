#pragma once

#include "DuvoPlatform/Link/detail/SecureStream.h"

#include <QtGlobal>

#include <functional>
#include <memory>
#include <string>

class QObject;
class QSslCertificate;
class QSslKey;
class QTcpSocket;
class QThread;

namespace duvo {

// TLS 1.3 of our own over a plain TCP socket: OpenSSL with memory buffers, so how much is
// taken from the network is ours to decide. Qt's socket holds at most `socketBufferBytes`
// unread; past that the kernel's buffer fills and TCP holds the other end back. When the other
// end leaves, what it sent before is still in the socket's buffer and is read after the end.
class TlsChannel final : public SecureStream {
public:
    static constexpr std::size_t socketBufferBytes = 256 * 1024;
    // Records one read takes from the network at most; what follows is read in a later turn
    // of the event loop.
    static constexpr std::size_t recordsPerRead = 64;
    // Records without application data (key updates, alerts) a peer may send in a second;
    // one that sends more is cut off, as each costs the reading thread work for nothing.
    static constexpr int controlRecordsPerSecond = 8;

    // The viewer's side: it presents no certificate; the host's is recorded, not judged.
    static std::unique_ptr<TlsChannel> client();
    // The listener's side of an accepted descriptor, presenting the certificate with its key.
    // Nothing, with the reason, when the identity cannot be presented or the descriptor cannot
    // be taken over; the descriptor is closed then, so a refused connection never stays open.
    static std::unique_ptr<TlsChannel> server(qintptr descriptor, const QSslCertificate& certificate,
                                              const QSslKey& key, std::string& failure);

    // What a server presents, made once for its certificate and key and shared by every
    // connection it takes in: making it costs a listener's thread far more than a
    // connection's own TLS state, so strangers connecting fast would otherwise hold that
    // thread, and every handshake behind them, for as long as they kept on.
    struct ServerIdentity;
    // Nothing, with the reason, when the certificate and key cannot be presented.
    static std::shared_ptr<const ServerIdentity> serverIdentity(const QSslCertificate& certificate,
                                                                const QSslKey& key, std::string& failure);
    static std::unique_ptr<TlsChannel> server(qintptr descriptor, const ServerIdentity& identity,
                                              std::string& failure);
    ~TlsChannel() override;

    TlsChannel(const TlsChannel&) = delete;
    TlsChannel& operator=(const TlsChannel&) = delete;

    // Hands the stream to another thread; called on its own thread, between events.
    void moveToThread(QThread* thread);

    QAbstractSocket& socket() override;
    bool isEncrypted() const override { return encrypted_; }
    void connectToHost(const std::string& host, std::uint16_t port) override;
    void startServer() override;
    std::string read(std::size_t most) override;
    bool hasUnread() const override;
    bool write(std::string_view bytes) override;
    std::size_t bytesToWrite() const override;
    std::optional<std::string> peerCertificate() const override;
    QAbstractSocket::SocketError error() const override;
    std::string errorString() const override;

protected:
    void beginGoodbye() override;

private:
    struct Tls;

    TlsChannel(std::unique_ptr<Tls> tls, bool serving);
    void wire();
    void handshake();
    void flush();
    bool feed();
    void readableLater();
    void later(std::function<void()> step);
    void fail(const std::string& reason);
    void ended();

    std::unique_ptr<Tls> tls_;
    QTcpSocket* socket_ = nullptr;  // released with deleteLater, as it may be inside its own signal
    QObject* context_ = nullptr;    // a child of socket_, receiving its signals
    bool serving_ = false;
    bool started_ = false;
    bool encrypted_ = false;
    bool goodbyeReceived_ = false;
    bool endReported_ = false;
    bool readableQueued_ = false;
    std::size_t recordLeft_ = 0;   // bytes of the record being fed that are still in the socket
    std::size_t recordsFed_ = 0;
    std::optional<std::string> failure_;
    // Calls queued for later find the stream gone by this.
    std::shared_ptr<const bool> alive_ = std::make_shared<const bool>(true);
    // Given before the handshake ended; sent once it has.
    std::string waiting_;
};

}  // namespace duvo
