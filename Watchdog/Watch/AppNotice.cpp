/*
 * Turns ownership changes of one session bus name into onStarted and onEnded calls. start()
 * subscribes to the changes and then looks up the present owner; both paths lead to gained(),
 * which asks the bus for the owner's process id and checks it through Processes::instance.
 * Accepted owners are kept under their unique bus name, so lost() can report the same instance
 * without asking about a connection that is gone.
 */
#include "Watchdog/Watch/AppNotice.h"

#include "DuvoKit/Companions/AppBus.h"
#include "Watchdog/Watch/Processes.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>

#include <map>

namespace duvo {

struct AppNotice::Private {
    AppNotice* owner;
    std::filesystem::path program;
    QObject context;  // ends the bus connections with the notice
    std::unique_ptr<QDBusServiceWatcher> watcher;
    // The instance behind each unique bus name that owned the application's name.
    std::map<QString, Instance> owners;

    void gained(const QString& uniqueName) {
        auto bus = QDBusConnection::sessionBus();
        auto call = QDBusMessage::createMethodCall("org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                   "org.freedesktop.DBus", "GetConnectionUnixProcessID");
        call << uniqueName;
        // The call does not block; the context is the parent, so a reply still pending is dropped
        // with the notice.
        auto* pending = new QDBusPendingCallWatcher(bus.asyncCall(call), &context);
        QObject::connect(pending, &QDBusPendingCallWatcher::finished, &context, [this, pending, uniqueName] {
            pending->deleteLater();
            const QDBusPendingReply<uint> reply = *pending;
            if (reply.isError()) return;
            // Checked when the reply arrives: a process that has ended by then gives no value and
            // is neither stored nor reported.
            const auto instance = Processes::instance(static_cast<std::int32_t>(reply.value()), program);
            if (!instance) return;
            owners[uniqueName] = *instance;
            if (owner->onStarted) owner->onStarted(*instance);
        });
    }

    void lost(const QString& uniqueName) {
        const auto found = owners.find(uniqueName);
        if (found == owners.end()) return;
        // Copied because erase destroys the entry, which goes first so the callback finds the map
        // already updated.
        const Instance instance = found->second;
        owners.erase(found);
        if (owner->onEnded) owner->onEnded(instance);
    }
};

AppNotice::AppNotice(std::filesystem::path program) : d_(std::make_unique<Private>()) {
    d_->owner = this;
    d_->program = std::move(program);
}

AppNotice::~AppNotice() = default;

bool AppNotice::start() {
    auto bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) return false;
    const QString name = QString::fromUtf8(AppBus::name.data(), static_cast<qsizetype>(AppBus::name.size()));
    d_->watcher = std::make_unique<QDBusServiceWatcher>(name, bus, QDBusServiceWatcher::WatchForOwnerChange);
    QObject::connect(d_->watcher.get(), &QDBusServiceWatcher::serviceOwnerChanged, &d_->context,
                     [this](const QString&, const QString& oldOwner, const QString& newOwner) {
                         // A handover from :1.5 to :1.9 carries both names, so the end is handled
                         // before the new lookup begins.
                         if (!oldOwner.isEmpty()) d_->lost(oldOwner);
                         if (!newOwner.isEmpty()) d_->gained(newOwner);
                     });
    // The watcher reports changes only: an instance already running is asked for now.
    const auto current = bus.interface()->serviceOwner(name);
    if (current.isValid() && !current.value().isEmpty()) d_->gained(current.value());
    return true;
}

}  // namespace duvo
