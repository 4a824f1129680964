#include "DuvoPlatform/Link/detail/AcceptedSocket.h"

#include "DuvoPlatform/Support/EventLog.h"

#include <QSslConfiguration>
#include <QSslSocket>

#include <unistd.h>

namespace duvo {

std::unique_ptr<QSslSocket> adoptAccepted(qintptr descriptor, const QSslConfiguration& tls) {
    auto socket = std::make_unique<QSslSocket>();
    if (!socket->setSocketDescriptor(descriptor)) {
        // Qt lets go of a descriptor it refuses; nobody else holds it.
        ::close(static_cast<int>(descriptor));
        EventLog::write("net", "an accepted connection could not be taken over: " + socket->errorString().toStdString());
        return nullptr;
    }
    socket->setSslConfiguration(tls);
    return socket;
}

}  // namespace duvo
