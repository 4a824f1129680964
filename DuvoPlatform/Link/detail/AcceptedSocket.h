#pragma once

#include <QtGlobal>

#include <memory>

class QSslConfiguration;
class QSslSocket;

namespace duvo {

// A TCP connection the listener accepted, taken over as a QSslSocket with the TLS
// configuration set and the handshake not begun. Nothing when Qt refuses the descriptor; the
// descriptor is then closed, so a refused connection never stays open unseen.
std::unique_ptr<QSslSocket> adoptAccepted(qintptr descriptor, const QSslConfiguration& tls);

}  // namespace duvo
