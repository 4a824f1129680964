#pragma once

#include <QAbstractSocket>

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace duvo {

// The encrypted byte stream under a signalling connection: TCP with TLS 1.3, whichever TLS
// code drives it. Its events go to the on… members on the thread the stream lives on. Held by
// its connection; `retire` ends it gracefully.
class SecureStream {
public:
    // The handshake has finished: what the stream reads from now on is the other end's.
    std::function<void()> onEncrypted;
    // There may be more to read.
    std::function<void()> onReadable;
    // Bytes left for the network.
    std::function<void()> onWritten;
    // The connection failed or the other end left; `error` says which. Bytes that arrived
    // before the end can still be read.
    std::function<void()> onEnded;

    // How long a graceful end may take before the connection is cut.
    static constexpr std::chrono::seconds goodbyeLimit{2};

    virtual ~SecureStream() = default;

    // The TCP socket under the TLS, for its address, state and options.
    virtual QAbstractSocket& socket() = 0;
    virtual bool isEncrypted() const = 0;
    // Begins the client side of the handshake towards the address.
    virtual void connectToHost(const std::string& host, std::uint16_t port) = 0;
    // Begins the server side of the handshake unless it has begun.
    virtual void startServer() = 0;
    // Up to `most` decrypted bytes, taking no more from the network than that needs.
    virtual std::string read(std::size_t most) = 0;
    // Whether anything received is still unread, decrypted or not.
    virtual bool hasUnread() const = 0;
    // Encrypts and sends; before the handshake ends the bytes wait. False when the stream
    // cannot take them.
    virtual bool write(std::string_view bytes) = 0;
    // Bytes given to write that have not reached the kernel yet.
    virtual std::size_t bytesToWrite() const = 0;
    // The other end's leaf certificate, DER; nothing when it presented none.
    virtual std::optional<std::string> peerCertificate() const = 0;
    virtual QAbstractSocket::SocketError error() const = 0;
    virtual std::string errorString() const = 0;

    // Sends the TLS goodbye and what is still buffered, then closes; the stream goes once that
    // is done or after `goodbyeLimit`. An unencrypted stream is cut at once.
    static void retire(std::unique_ptr<SecureStream> stream);

protected:
    // Starts the graceful end: the TLS goodbye, then the socket's close once it has written all.
    virtual void beginGoodbye() = 0;
    // Calls a copy of the handler: the handler may replace or clear the member it runs from.
    static void call(const std::function<void()>& handler) {
        if (auto copy = handler) copy();
    }
};

}  // namespace duvo
