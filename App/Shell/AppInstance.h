#pragma once

#include <QDBusContext>
#include <QObject>
#include <QStringList>
#include <QVariantMap>

#include <functional>

namespace duvo {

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

    std::function<void(const QStringList& urls)> onOpen;

public slots:
    Q_SCRIPTABLE void Open(const QStringList& uris, const QVariantMap& platformData);

private:
    bool registered_ = false;
};

}  // namespace duvo
