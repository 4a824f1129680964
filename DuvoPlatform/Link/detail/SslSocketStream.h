#pragma once

#include "DuvoPlatform/Link/detail/SecureStream.h"

#include <memory>

class QObject;
class QSslSocket;

namespace duvo {

// A stream over a socket the listener accepted as Qt's own TLS socket, configured and maybe
// already encrypted. Qt's socket cannot be held back safely: with its read buffer full it stops
// decrypting, and if the other end leaves meanwhile the tail of what it sent is lost. So it is
// read as fast as it receives and `read` hands over all it holds, whatever `most` says.
class SslSocketStream final : public SecureStream {
public:
    // Qt's socket holds at most `readBuffer` bytes it has not been asked for.
    SslSocketStream(std::unique_ptr<QSslSocket> socket, std::size_t readBuffer);
    ~SslSocketStream() override;

    QAbstractSocket& socket() override;
    bool isEncrypted() const override;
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
    QSslSocket* socket_;     // released with deleteLater, as it may be inside its own signal
    QObject* context_;       // a child of socket_, receiving its signals
};

}  // namespace duvo
