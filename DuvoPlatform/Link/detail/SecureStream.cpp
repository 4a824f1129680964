#include "DuvoPlatform/Link/detail/SecureStream.h"

#include <QMetaObject>
#include <QObject>
#include <QTimer>

namespace duvo {

void SecureStream::retire(std::unique_ptr<SecureStream> stream) {
    if (!stream) return;
    stream->onEncrypted = nullptr;
    stream->onReadable = nullptr;
    stream->onWritten = nullptr;
    stream->onEnded = nullptr;
    QAbstractSocket& socket = stream->socket();
    // The stream may be retired from inside one of its own calls: it goes on a later turn.
    auto held = std::make_shared<std::unique_ptr<SecureStream>>(std::move(stream));
    const auto letGo = [held] { held->reset(); };
    if (!(*held)->isEncrypted() || socket.state() != QAbstractSocket::ConnectedState) {
        socket.abort();
        QMetaObject::invokeMethod(&socket, letGo, Qt::QueuedConnection);
        return;
    }
    // A graceful end: what is still buffered goes out first. A peer that never reads does not
    // hold the socket for long.
    QObject::connect(&socket, &QAbstractSocket::disconnected, &socket, letGo, Qt::QueuedConnection);
    QTimer::singleShot(goodbyeLimit, &socket, letGo);
    (*held)->beginGoodbye();
}

}  // namespace duvo
