#pragma once

#include <QDBusAbstractAdaptor>
#include <QDBusContext>
#include <QDBusMessage>
#include <QObject>
#include <QStringList>
#include <QVariantMap>

#include <functional>
#include <string>

namespace duvo {

// Duvo's own interface on its object: "quit" (host, app), the notice a launcher copy sends when
// the person quits it. Who sent it is what counts; the texts it carries are not used.
class DockNotices : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "com.fenwarik.duvo.app")

public:
    explicit DockNotices(QObject* parent) : QDBusAbstractAdaptor(parent) {}

    // The unique bus name of the notice's sender.
    std::function<void(const std::string& sender)> onQuit;

public slots:
    void quit(const QString& host, const QString& app, const QDBusMessage& message);
};

// One Duvo per user: the first instance owns "com.fenwarik.duvo" on the session bus and takes
// the URLs that later starts and Dock helper copies hand over through the freedesktop
// application interface's Open method. Only processes of the same user may hand URLs over.
class AppInstance : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Application")

public:
    static constexpr const char* service = "com.fenwarik.duvo";
    static constexpr const char* path = "/com/fenwarik/duvo";
    static constexpr const char* interface = "org.freedesktop.Application";

    explicit AppInstance(QObject* parent = nullptr);
    ~AppInstance() override;

    // True when this process is now the one instance, or when there is no session bus to ask.
    bool claim();
    // Hands the URLs to the running instance; false when it did not take them.
    static bool handOver(const QStringList& urls);
    // Asks the running instance to come to the front; false when it did not answer.
    static bool activate();

    std::function<void(const QStringList& urls)> onOpen;
    // A later start of Duvo without URLs: the running one comes to the front.
    std::function<void()> onActivate;
    // A launcher copy's quit notice, with the unique bus name of its sender.
    std::function<void(const std::string& sender)> onQuitNotice;

public slots:
    Q_SCRIPTABLE void Open(const QStringList& uris, const QVariantMap& platformData);
    Q_SCRIPTABLE void Activate(const QVariantMap& platformData);

private:
    // Whether the current call comes from a process of this user; answers the call when not.
    bool fromThisUser();

    bool registered_ = false;
    DockNotices* notices_ = nullptr;
};

}  // namespace duvo
