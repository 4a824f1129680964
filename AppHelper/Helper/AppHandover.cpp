// GIO first: its headers use "signals" as a name, which Qt's headers make a keyword.
#include <gio/gio.h>

#include "AppHelper/Helper/AppHandover.h"

#include "DuvoKit/Companions/AppBus.h"
#include "DuvoKit/Core/CHandle.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QCoreApplication>

namespace duvo::AppHandover {

namespace {

QString qt(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

using Error = CHandle<GError, g_error_free>;

void openElsewhere(const std::string& url, const std::function<void(const std::string&)>& log) {
    std::string error;
    if (!openWithHandler(url, error) && log) log("no one took " + url + ": " + error);
}

}  // namespace

bool openWithHandler(const std::string& url, std::string& error) {
    GError* failure = nullptr;
    const bool opened = g_app_info_launch_default_for_uri(url.c_str(), nullptr, &failure);
    const Error failed(failure);
    if (!opened) error = failed ? failed->message : "no handler for duvo-app";
    return opened;
}

void open(QDBusConnection bus, const std::string& url, std::function<void(const std::string&)> log) {
    const auto owner = bus.isConnected() ? bus.interface()->serviceOwner(qt(AppBus::name)) : QDBusReply<QString>();
    if (!owner.isValid() || owner.value().isEmpty()) {
        openElsewhere(url, log);
        return;
    }
    // Addressed to the owner found just now, so the URL goes to the running Duvo or to no one.
    auto call = QDBusMessage::createMethodCall(owner.value(), qt(AppBus::path), qt(AppBus::applicationInterface),
                                               "Open");
    call << QStringList{QString::fromStdString(url)} << QVariantMap();
    auto* pending = new QDBusPendingCallWatcher(bus.asyncCall(call, 5000), QCoreApplication::instance());
    QObject::connect(pending, &QDBusPendingCallWatcher::finished, [pending, url, log] {
        pending->deleteLater();
        if (!pending->isError()) return;
        // A Duvo that does not serve the call (an older one, or one gone meanwhile) still has
        // the scheme's handler; a refusal is its answer and stands.
        switch (pending->error().type()) {
            case QDBusError::UnknownMethod:
            case QDBusError::UnknownInterface:
            case QDBusError::UnknownObject:
            case QDBusError::ServiceUnknown:
                openElsewhere(url, log);
                break;
            default:
                if (log) log("Duvo did not take " + url + ": " + pending->error().message().toStdString());
        }
    });
}

bool quit(QDBusConnection bus, const std::string& host, const std::string& app) {
    if (!bus.isConnected()) return false;
    auto call = QDBusMessage::createMethodCall(qt(AppBus::name), qt(AppBus::path), qt(AppBus::dockInterface), "quit");
    call << QString::fromStdString(host) << QString::fromStdString(app);
    call.setAutoStartService(false);
    return bus.call(call, QDBus::Block, 1000).type() == QDBusMessage::ReplyMessage;
}

}  // namespace duvo::AppHandover
