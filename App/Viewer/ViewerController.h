#pragma once

#include "App/Viewer/HostLink.h"
#include "App/Viewer/LinkSession.h"
#include "App/Viewer/Mac.h"
#include "App/Viewer/ViewerClock.h"
#include "DuvoKit/Clipboard/ClipboardItem.h"
#include "DuvoKit/Core/Uuid.h"
#include "DuvoKit/Pairing/TrustedHost.h"
#include "DuvoKit/Pairing/ViewerHandshake.h"
#include "DuvoKit/Protocol/AppInfo.h"
#include "DuvoKit/Protocol/HostState.h"
#include "DuvoKit/Protocol/WindowInfo.h"
#include "DuvoPlatform/Link/Discovery.h"
#include "DuvoPlatform/Secrets/SecretStore.h"

#include <QObject>
#include <QVariant>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace duvo {

// The viewer side of Duvo: the Macs this one sees and has paired, one link per host from
// discovery or a typed address through the handshake to serving, with reconnects, pings and
// the clipboard from hosts. Made once through make(); everything runs on the main thread.
// Observable fields notify when a new value differs from the old one; changes made in place
// (a Mac's state) notify every time.
class ViewerController : public QObject, public std::enable_shared_from_this<ViewerController> {
    Q_OBJECT
    Q_PROPERTY(QVariant macs READ macsVariant NOTIFY macsChanged)
    Q_PROPERTY(QVariant hosts READ hostsVariant NOTIFY hostsChanged)
    Q_PROPERTY(QVariant problem READ problemVariant NOTIFY problemChanged)
    Q_PROPERTY(int iconsArrived READ iconsArrived NOTIFY iconsArrivedChanged)
    Q_PROPERTY(QVariant windowLists READ windowListsVariant NOTIFY windowListsChanged)
    Q_PROPERTY(QVariant appLists READ appListsVariant NOTIFY appListsChanged)
    Q_PROPERTY(QVariant hostStates READ hostStatesVariant NOTIFY hostStatesChanged)
    Q_PROPERTY(QVariant microphoneChoices READ microphoneChoicesVariant NOTIFY microphoneChoicesChanged)
    Q_PROPERTY(QVariant macSounds READ macSoundsVariant NOTIFY macSoundsChanged)

public:
    using Mode = ViewerHandshake::Mode;
    using Endpoint = SignalConnection::Endpoint;

    // The texts a Mac shows when it cannot be used now.
    static constexpr const char* notReachable = "Not reachable right now.";
    static constexpr const char* noLongerKnown = "That Mac no longer knows this one. Pair again.";
    static constexpr const char* answeringAnother = "That Mac is answering another pairing. Try again in a moment.";
    static constexpr const char* tooManyAttempts = "Too many attempts. Wait a minute, then try again.";
    static constexpr const char* anotherVersion = "That Mac runs another version of Duvo. Update both Macs.";
    static constexpr const char* interrupted = "The connection was interrupted. Try again.";
    static constexpr const char* olderDuvo = "That Mac runs an older Duvo. It updates itself when it's online.";
    static constexpr const char* newerDuvo = "That Mac runs a newer Duvo. This one is updating…";

    // What the controller is given besides its store, name, device and certificate; tests
    // replace parts.
    struct Options {
        ViewerClock clock = ViewerClock::system();
        // This Mac's model name once known; none while it is still being read.
        std::function<std::optional<std::string>()> model;
        // Asks the process's updater for a check, with the reason for the log.
        std::function<void(const std::string& reason)> checkForUpdate;
        // The service name this Mac publishes while it shares; none while it does not.
        std::function<std::optional<std::string>()> ownService;
        // Replaces the clipboard's contents with the items; gives the clipboard's new change count.
        std::function<std::int64_t(const std::vector<ClipboardItem>&)> writeClipboard;
    };

    static std::shared_ptr<ViewerController> make(std::shared_ptr<SecretStore> store, std::string name,
                                                  Uuid deviceID, std::string ownCertificate, Options options);
    static std::shared_ptr<ViewerController> make(std::shared_ptr<SecretStore> store, std::string name,
                                                  Uuid deviceID, std::string ownCertificate);
    ~ViewerController() override;

    ViewerController(const ViewerController&) = delete;
    ViewerController& operator=(const ViewerController&) = delete;

    // State ----------------------------------------------------------------------------------
    // The one way the viewer's operations set a Mac's state; observers are told every time.
    void setState(const std::string& id, Mac::State state, const std::optional<std::string>& name = std::nullopt);
    void setMacs(std::vector<Mac> value);

    // Finding and connecting --------------------------------------------------------------------
    void update(const std::vector<Discovery::Nearby>& nearby);
    // The host and port a typed address names; none when it is not a usable address.
    static std::optional<Endpoint> endpoint(std::string_view address);
    void connect(const std::string& address, Mode mode);
    void connect(const std::string& id, const Endpoint& to, Mode mode);
    void otherVersion(std::int64_t version, const std::string& id);
    void closed(const HostLink& link, const std::string& reason);
    void reconnectSoon(const std::string& id);
    // The back-off before the next attempt after `failures` failed attempts in a row.
    static std::chrono::seconds backOff(int failures);
    void retry(const std::string& id);
    void shutdown();

    // Pairing ---------------------------------------------------------------------------------
    void pair(const std::string& name);
    void confirmPairing(const std::string& id);
    void cancelPairing(const std::string& id);
    // Stores the list as "trusted-hosts" and, on success, makes it `hosts`. False when not stored.
    bool save(std::vector<TrustedHost> list);
    void previewPairing();

    // Serving ---------------------------------------------------------------------------------
    // One message that arrived on the link: stamps it heard, then hands it to the handshake or,
    // once authenticated, to serve().
    void receive(const Signal& signal, const std::shared_ptr<HostLink>& link);
    void serve(const Signal& signal, const std::shared_ptr<HostLink>& link);
    void ready(const std::shared_ptr<HostLink>& link);
    // Holds a session whose media ended while its window stays open.
    void keep(const std::shared_ptr<LinkSession>& session, const std::string& certificate);

    // Observable state ----------------------------------------------------------------------------
    const std::vector<Mac>& macs() const { return macs_; }
    const std::vector<TrustedHost>& hosts() const { return hosts_; }
    const std::optional<std::string>& problem() const { return problem_; }
    int iconsArrived() const { return iconsArrived_; }
    const std::map<std::string, std::vector<WindowInfo>>& windowLists() const { return windowLists_; }
    const std::map<std::string, std::vector<AppInfo>>& appLists() const { return appLists_; }
    const std::map<std::string, HostState>& hostStates() const { return hostStates_; }
    const std::map<std::string, std::string>& microphoneChoices() const { return microphoneChoices_; }
    const std::map<std::string, int>& macSounds() const { return macSounds_; }

    // Working state, read by bridges and tests.
    const std::vector<Discovery::Nearby>& nearby() const { return nearby_; }
    std::shared_ptr<HostLink> link(const std::string& id) const;
    std::size_t linkCount() const { return links_.size(); }
    std::optional<int> failures(const std::string& id) const;
    const std::shared_ptr<Discovery>& discovery() const { return discovery_; }
    const std::map<std::string, std::int64_t>& clipboardSent() const { return clipboardSent_; }

signals:
    void macsChanged();
    void hostsChanged();
    void problemChanged();
    void iconsArrivedChanged();
    void windowListsChanged();
    void appListsChanged();
    void hostStatesChanged();
    void microphoneChoicesChanged();
    void macSoundsChanged();

private:
    ViewerController(std::shared_ptr<SecretStore> store, std::string name, Uuid deviceID, std::string ownCertificate,
                     Options options);

    // A session kept after its media ended, with the certificate of the host it showed.
    struct Detached {
        std::shared_ptr<LinkSession> session;
        std::string certificate;
    };

    void start();
    void load();
    Mac* mac(const std::string& id);
    bool isThisMac(const std::string& id) const;
    void dropThisMac(const std::string& id);

    void intake(const Signal& signal, const std::shared_ptr<HostLink>& link);
    void run(const ViewerHandshake::Events& events, const std::shared_ptr<HostLink>& link);
    void authenticated(const TrustedHost& host, bool paired, const std::shared_ptr<HostLink>& link);
    void refused(Refusal refusal, const std::shared_ptr<HostLink>& link);
    void identify(HostLink& link, const std::string& certificate, const std::string& name);

    void closeSession(const Uuid& session, const std::optional<std::string>& reason, HostLink& link);
    void clipboard(const Signal::Clipboard& part, HostLink& link);
    void linkTest(const Signal::LinkTest& test, HostLink& link);
    void endSessions(HostLink& link, const std::string& reason);
    void ping(std::weak_ptr<HostLink> weak, std::uint64_t run, int round, double lastPing);

    void setHosts(std::vector<TrustedHost> value);
    void setProblem(std::optional<std::string> value);
    void setWindowLists(std::map<std::string, std::vector<WindowInfo>> value);
    void setAppLists(std::map<std::string, std::vector<AppInfo>> value);
    void setHostStates(std::map<std::string, HostState> value);

    QVariant macsVariant() const;
    QVariant hostsVariant() const;
    QVariant problemVariant() const;
    QVariant windowListsVariant() const;
    QVariant appListsVariant() const;
    QVariant hostStatesVariant() const;
    QVariant microphoneChoicesVariant() const;
    QVariant macSoundsVariant() const;

    std::shared_ptr<SecretStore> store_;
    std::string name_;
    Uuid deviceID_;
    std::string ownCertificate_;
    Options options_;
    std::shared_ptr<Discovery> discovery_;

    std::vector<Mac> macs_;
    std::vector<TrustedHost> hosts_;
    std::optional<std::string> problem_;
    int iconsArrived_ = 0;
    std::map<std::string, std::vector<WindowInfo>> windowLists_;
    std::map<std::string, std::vector<AppInfo>> appLists_;
    std::map<std::string, HostState> hostStates_;
    std::map<std::string, std::string> microphoneChoices_;
    std::map<std::string, int> macSounds_;

    std::vector<Discovery::Nearby> nearby_;
    std::map<std::string, std::shared_ptr<HostLink>> links_;
    std::map<Uuid, Detached> detached_;
    std::map<std::string, int> failures_;
    std::map<std::string, std::string> versionNotes_;
    std::map<std::string, std::int64_t> clipboardSent_;
    // Typed addresses by host id, so Try Again can reach them again.
    std::map<std::string, Endpoint> typed_;
    // Services found to be this Mac by the certificate they presented: never listed or retried.
    std::set<std::string> thisMac_;
    std::uint64_t nextPingRun_ = 1;

    // Until the stored list has been read once, saving would overwrite pairings this run never
    // saw, so no save is made.
    bool readSucceeded_ = false;
};

}  // namespace duvo
