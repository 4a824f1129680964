#pragma once

#include "App/Host/HostController.h"
#include "App/Viewer/ViewerController.h"
#include "DuvoKit/Core/Uuid.h"

#include <QObject>
#include <QVariant>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace duvo {

// The root of the application's state: this Mac's name and device identifier and, once
// start() has run, the host and viewer controllers. When the identity cannot be loaded the
// model holds a problem text and no controller exists for the rest of the run. Main thread only.
class AppModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(QObject* host READ hostObject NOTIFY hostChanged)
    Q_PROPERTY(QObject* viewer READ viewerObject NOTIFY viewerChanged)
    Q_PROPERTY(QVariant problem READ problemVariant NOTIFY problemChanged)

public:
    static constexpr double defaultOpenSeconds = 20;
    static constexpr const char* keychainService = "com.fenwarik.duvo";

    // A bundle the viewer opens (or launches) on the first host that becomes ready.
    struct OnConnect {
        std::string bundleID;
        double seconds = defaultOpenSeconds;
        friend bool operator==(const OnConnect&, const OnConnect&) = default;
    };
    // The viewer's launch options read from the arguments.
    struct LaunchOptions {
        std::optional<OnConnect> open;
        std::optional<OnConnect> launch;
        std::optional<std::string> connect;
        friend bool operator==(const LaunchOptions&, const LaunchOptions&) = default;
    };

    explicit AppModel(std::vector<std::string> arguments, QObject* parent = nullptr);
    ~AppModel() override;

    // Opens the secret store, loads or makes the identity, makes both controllers and applies
    // the viewer's launch options, then calls `started` (also when the identity failed). The
    // secret store's keychain and the sound server are asked on a thread of their own, so the
    // event loop serves quit, URL hand-overs and the test control while they take their time.
    // Called once.
    void start(std::function<void()> started);
    // At quit: the host side first, then the viewer side.
    void shutdown();

    const std::shared_ptr<HostController>& host() const { return host_; }
    const std::shared_ptr<ViewerController>& viewer() const { return viewer_; }
    const std::optional<std::string>& problem() const { return problem_; }
    const std::string& name() const { return name_; }
    const Uuid& deviceID() const { return deviceID_; }
    const LaunchOptions& launchOptions() const { return launch_; }

    // Whether some argument equals the option.
    static bool present(std::string_view option, const std::vector<std::string>& arguments);
    // Started with it, the host honours the test settings ("DuvoHarnessSetting", "DuvoSimulateLocal").
    static constexpr std::string_view testSettingsOption = "--test-settings";
    // The argument right after the first one equal to the option; none when the option is
    // missing or is the last argument.
    static std::optional<std::string> value(std::string_view option, const std::vector<std::string>& arguments);
    static LaunchOptions launchOptions(const std::vector<std::string>& arguments);

    // hostnamed's pretty name, else the host name, else "Mac".
    static std::string computerName();
    // "DeviceID" from the preferences, made (upper case) and stored when missing or unreadable.
    static Uuid storedDeviceID();
    // A Mac that shares listens and publishes its service from here, as soon as this process
    // is the running Duvo and before its windows are set up: mDNS first makes sure the name is
    // its own, three quarters of a second or more, and that runs while the rest starts. The
    // model's start takes this listener over.
    static void listenEarly();

signals:
    void hostChanged();
    void viewerChanged();
    void problemChanged();

private:
    void logLaunch() const;
    void setProblem(std::optional<std::string> value);
    // start()'s part on the main thread, once the store is chosen and the identity read from
    // it (or `failure` says why it could not be).
    void startWith(const std::shared_ptr<SecretStore>& store, const std::optional<TLSIdentity>& identity,
                   const std::string& failure);
    QObject* hostObject() const { return host_.get(); }
    QObject* viewerObject() const { return viewer_.get(); }
    QVariant problemVariant() const;

    std::vector<std::string> arguments_;
    std::shared_ptr<HostController> host_;
    std::shared_ptr<ViewerController> viewer_;
    // The sharing Mac's listener, opened at start and handed to the host controller.
    std::shared_ptr<SignalServer> early_;
    std::optional<std::string> problem_;
    std::string name_;
    Uuid deviceID_;
    LaunchOptions launch_;
};

}  // namespace duvo
