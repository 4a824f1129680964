#include "DuvoPlatform/Support/BusNameWatch.h"

#include <QDBusMessage>
#include <QDBusServiceWatcher>

namespace duvo {
namespace {

// The first question's bound: long enough for a busy bus, short for the caller that waits.
constexpr int firstAnswerWait = 250;  // ms

}  // namespace

BusNameWatch::BusNameWatch(const QString& name, QDBusConnection bus)
    : name_(name), bus_(std::move(bus)),
      watcher_(new QDBusServiceWatcher(name, bus_, QDBusServiceWatcher::WatchForOwnerChange, this)) {
    connect(watcher_, &QDBusServiceWatcher::serviceOwnerChanged, this,
            [this](const QString&, const QString&, const QString& newOwner) { owned_ = !newOwner.isEmpty(); });
}

bool BusNameWatch::hasOwner() {
    if (owned_) return *owned_;
    // Asked after the watch began, so no change can fall between the answer and the watch.
    auto call = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
                                               QStringLiteral("org.freedesktop.DBus"), QStringLiteral("NameHasOwner"));
    call << name_;
    const QDBusMessage answer = bus_.call(call, QDBus::Block, firstAnswerWait);
    if (answer.type() != QDBusMessage::ReplyMessage || answer.arguments().isEmpty()) return false;
    owned_ = answer.arguments().constFirst().toBool();
    return *owned_;
}

}  // namespace duvo
