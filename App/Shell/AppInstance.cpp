/*
 * Keeps one Duvo per user by owning a name on the session bus. claim() publishes the object and
 * then the name; a start that fails to get the name can use the static handOver() or activate() to
 * reach the owner. Those calls arrive in Open() and Activate(), which check the sender's user
 * before passing on to the callbacks.
 */
#include "App/Shell/AppInstance.h"

#include "DuvoPlatform/Support/EventLog.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>

#include <unistd.h>

namespace duvo {

void DockNotices::quit(const QString&, const QString&, const QDBusMessage& message) {
    if (onQuit) onQuit(message.service().toStdString());
}

AppInstance::AppInstance(QObject* parent) : QObject(parent), notices_(new DockNotices(this)) {
    notices_->onQuit = [this](const std::string& sender) {
        if (onQuitNotice) onQuitNotice(sender);
    };
}

AppInstance::~AppInstance() {
    // registered_ is set only when claim() took both object and name, so an instance that lost the
    // name gives nothing back.
    if (!registered_) return;
    auto bus = QDBusConnection::sessionBus();
    bus.unregisterObject(path);
    bus.unregisterService(service);
}

bool AppInstance::claim() {
    auto bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        EventLog::write("app", "no session bus: URLs from other programs can't reach Duvo");
        return true;
    }
    // The object goes up before the name, so a caller that finds the name also finds something to
    // answer it. ExportAdaptors adds the quit notice's interface on the same path.
    if (!bus.registerObject(path, this, QDBusConnection::ExportScriptableSlots | QDBusConnection::ExportAdaptors))
        return true;
    if (!bus.registerService(service)) {
        bus.unregisterObject(path);
        return false;
    }
    registered_ = true;
    return true;
}

bool AppInstance::handOver(const QStringList& urls) {
    auto message = QDBusMessage::createMethodCall(service, path, interface, "Open");
    message << urls << QVariantMap();
    // Blocks for up to 5 seconds; a timeout or an error reply, such as a refusal by
    // fromThisUser(), gives false.
    const auto reply = QDBusConnection::sessionBus().call(message, QDBus::Block, 5000);
    return reply.type() == QDBusMessage::ReplyMessage;
}

bool AppInstance::activate() {
    auto message = QDBusMessage::createMethodCall(service, path, interface, "Activate");
    message << QVariantMap();
    const auto reply = QDBusConnection::sessionBus().call(message, QDBus::Block, 5000);
    return reply.type() == QDBusMessage::ReplyMessage;
}

bool AppInstance::fromThisUser() {
    const auto sender = message().service();
    const auto uid = connection().interface()->serviceUid(sender);
    // The bus itself reports the user ID; if it can't, the call is refused.
    if (uid.isValid() && uid.value() == ::getuid()) return true;
    EventLog::write("app", "a call from another user's process refused");
    sendErrorReply(QDBusError::AccessDenied, "Duvo answers only its own user");
    return false;
}

void AppInstance::Open(const QStringList& uris, const QVariantMap&) {
    if (!fromThisUser()) return;
    if (onOpen) onOpen(uris);
}

void AppInstance::Activate(const QVariantMap&) {
    if (!fromThisUser()) return;
    if (onActivate) onActivate();
}

}  // namespace duvo
