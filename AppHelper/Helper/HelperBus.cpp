/*
 * Puts a helper copy on the session bus under a name of its own and answers the calls made to it.
 * A message enters handleMessage(), is matched by interface and member, has its sender checked,
 * gets its reply, and only then runs the owner's callback. claim() registers the object before it
 * asks for the name, so whoever finds the name also finds the object. When claim() reports the
 * name as taken, activateRunning() can pass the activation on to the current holder.
 */
#include "AppHelper/Helper/HelperBus.h"

#include "DuvoKit/Companions/AppBus.h"
#include "DuvoKit/Companions/DockApp.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVirtualObject>

#include <unistd.h>

namespace duvo {

namespace {

QString qt(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

// Describes the calls for introspection only; handleMessage() does the matching, so a change to a
// member has to be made in both places.
const char* introspection = R"(  <interface name="org.freedesktop.Application">
    <method name="Activate"><arg type="a{sv}" name="platform_data" direction="in"/></method>
  </interface>
  <interface name="com.fenwarik.duvo.app">
    <method name="leave"/>
    <method name="test_quit"/>
  </interface>
)";

}  // namespace

// As a virtual object it receives messages for its path in handleMessage(), with no slots
// involved.
struct HelperBus::Private : QDBusVirtualObject {
    // Points back to the HelperBus that owns this object. Callbacks are read through it when a
    // message arrives, so they may be set after construction.
    HelperBus* owner = nullptr;
    QDBusConnection bus;
    std::string helperID;
    QString name;
    QString path;
    bool allowTestQuit = false;
    // Lets a repeated claim() skip the object registration and tells the destructor whether there
    // is one to undo.
    bool registered = false;

    explicit Private(QDBusConnection connection) : bus(std::move(connection)) {}

    QString introspect(const QString&) const override { return QString::fromLatin1(introspection); }

    void log(const std::string& text) const {
        if (owner->onLog) owner->onLog(text);
    }

    // Asks the bus daemon which user the sender's connection belongs to; a failed lookup counts as
    // a different user.
    bool sameUser(const QString& sender) const {
        const auto user = bus.interface()->serviceUid(sender);
        return user.isValid() && user.value() == ::getuid();
    }

    // Compares unique connection names such as ":1.42". It is false when nobody owns the main
    // name.
    bool ownsMainName(const QString& sender) const {
        const auto mainOwner = bus.interface()->serviceOwner(qt(AppBus::name));
        return mainOwner.isValid() && mainOwner.value() == sender;
    }

    void refuse(const QDBusMessage& message, const std::string& why) {
        log("refused " + message.member().toStdString() + " from " + message.service().toStdString() + ": " + why);
        bus.send(message.createErrorReply(QDBusError::AccessDenied, QString::fromStdString(why)));
    }

    // Returning true means the message has been answered, refusals included; false leaves QtDBus
    // to reply with an error.
    bool handleMessage(const QDBusMessage& message, const QDBusConnection&) override {
        const QString interface = message.interface();
        const QString member = message.member();
        const QString sender = message.service();
        // Stays empty when the owner set no callback; the caller still gets its reply.
        std::function<void()> action;
        if (interface == qt(AppBus::applicationInterface) && member == "Activate") {
            if (!sameUser(sender)) {
                refuse(message, "another user");
                return true;
            }
            action = owner->onActivate;
        } else if (interface == qt(AppBus::dockInterface) && member == "leave") {
            // Stricter than Activate: the sender must also hold the main application's bus name at
            // this moment.
            if (!sameUser(sender) || !ownsMainName(sender)) {
                refuse(message, "not Duvo");
                return true;
            }
            action = owner->onLeave;
        } else if (interface == qt(AppBus::dockInterface) && member == "test_quit") {
            if (!allowTestQuit || !sameUser(sender)) {
                refuse(message, allowTestQuit ? "another user" : "not started for tests");
                return true;
            }
            action = owner->onTestQuit;
        } else {
            return false;
        }
        // The reply goes out before the action, which may end the process: a round trip to the
        // bus daemon after it means it has left this process.
        bus.send(message.createReply());
        // The result is ignored, so the action runs even if the ping fails, after a wait of at
        // most one second.
        bus.call(QDBusMessage::createMethodCall("org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus.Peer", "Ping"),
                 QDBus::Block, 1000);
        if (action) action();
        return true;
    }
};

// Derives the bus name from the helper ID and the object path from that name; nothing is
// registered until claim().
HelperBus::HelperBus(QDBusConnection bus, std::string helperID, bool allowTestQuit)
    : d_(std::make_unique<Private>(std::move(bus))) {
    d_->owner = this;
    d_->helperID = std::move(helperID);
    d_->name = QString::fromStdString(DockApp::busName(d_->helperID));
    d_->path = QString::fromStdString(DockApp::objectPath(d_->name.toStdString()));
    d_->allowTestQuit = allowTestQuit;
}

HelperBus::~HelperBus() {
    // The connection holds a plain pointer to the object, so it must let go before `d_` is
    // destroyed.
    if (d_->registered) d_->bus.unregisterObject(d_->path);
}

HelperBus::Claim HelperBus::claim() {
    if (!d_->bus.isConnected() || d_->name.isEmpty()) return Claim::failed;
    if (!d_->registered) {
        d_->registered = d_->bus.registerVirtualObject(d_->path, d_.get());
        if (!d_->registered) return Claim::failed;
    }
    // Without queueing, a held name is refused at once instead of being handed over later, and no
    // later process can replace this one as owner.
    const auto reply = d_->bus.interface()->registerService(d_->name, QDBusConnectionInterface::DontQueueService,
                                                            QDBusConnectionInterface::DontAllowReplacement);
    if (reply.isValid() && reply.value() == QDBusConnectionInterface::ServiceRegistered) return Claim::owned;
    // Tells a name held elsewhere from a real failure. If the holder vanishes between the two
    // calls, the answer is failed, not taken.
    const auto owner = d_->bus.interface()->serviceOwner(d_->name);
    return owner.isValid() && !owner.value().isEmpty() ? Claim::taken : Claim::failed;
}

bool HelperBus::activateRunning() {
    auto call = QDBusMessage::createMethodCall(d_->name, d_->path, qt(AppBus::applicationInterface), "Activate");
    call << QVariantMap();
    // With no owner for the name, the bus answers with an error instead of starting a service.
    call.setAutoStartService(false);
    // Blocks for up to five seconds; an error reply or a timeout gives false.
    return d_->bus.call(call, QDBus::Block, 5000).type() == QDBusMessage::ReplyMessage;
}

}  // namespace duvo
