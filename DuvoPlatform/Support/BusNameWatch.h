#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QString>

#include <optional>

class QDBusServiceWatcher;

namespace duvo {

// Whether a name on a bus has an owner, kept up to date by the bus's NameOwnerChanged instead
// of asked at each use: a question per use would make every caller wait for the bus. Made and
// used on the thread that runs the event loop (the main one).
class BusNameWatch : public QObject {
public:
    explicit BusNameWatch(const QString& name, QDBusConnection bus = QDBusConnection::sessionBus());

    // The last known answer. Until the bus has told one, the first use asks it, once, with a
    // short bound; no answer in time reads as false until the bus tells.
    bool hasOwner();

private:
    QString name_;
    QDBusConnection bus_;
    QDBusServiceWatcher* watcher_;
    std::optional<bool> owned_;
};

}  // namespace duvo
