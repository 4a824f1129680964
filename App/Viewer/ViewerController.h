#pragma once

#include "App/Viewer/AppDock.h"
#include "App/Viewer/HostLink.h"
#include "App/Viewer/LinkSession.h"
#include "App/Viewer/Mac.h"
#include "App/Viewer/ViewerClock.h"
#include "App/Viewer/ViewerMicrophone.h"
#include "DuvoKit/Clipboard/ClipboardItem.h"
#include "DuvoKit/Core/Uuid.h"
#include "DuvoKit/Pairing/TrustedHost.h"
#include "DuvoKit/Pairing/ViewerHandshake.h"
#include "DuvoKit/Protocol/AppInfo.h"
#include "DuvoKit/Protocol/HostState.h"
#include "DuvoKit/Protocol/WindowInfo.h"
#include "DuvoPlatform/Link/Discovery.h"
#include "DuvoPlatform/Secrets/SecretStore.h"
#include "DuvoPlatform/Sound/AudioDevices.h"
#include "DuvoPlatform/Windows/DesktopEntries.h"

#include <QObject>
#include <QVariant>

#include <cstdint>
#include <deque>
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
    Q_PROPERTY(QVariant openWindows READ openWindowsVariant NOTIFY openWindowsChanged)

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

    // What `open` hands the maker of a window session: the session's id and window, what it
    // takes from its link, the session it takes the window and picture over from, and the
    // callbacks that lead back into the controller.
    struct Opening {
        Uuid id;
        WindowInfo window;
        std::string host;
        MacAccent::Colour accent = MacAccent::palette[0];
        std::shared_ptr<ClockBox> clock;
        std::shared_ptr<LinkSession> reusing;
        std::function<void(const Signal& message)> send;
        std::function<void(const std::string& reason)> onEnded;
        // The session's media ended by itself (its transport failed or closed).
        std::function<void(const std::string& reason)> onMediaEnded;
        std::function<void()> onFront;
        std::function<void()> onTryAgain;
        // Its window stayed lost for the offline delay and turned offline.
        std::function<void()> onOffline;
        std::function<void(const std::string& app)> onShowWindows;
        // The window menu's items for the host's sound and this Mac's microphone there.
        std::function<bool()> soundOn;
        std::function<bool()> microphoneOn;
        std::function<void()> toggleSound;
        std::function<void()> toggleMicrophone;
        // Whether the host's latest state shares the clipboard with this Mac.
        std::function<bool()> clipboardShared;
    };

    // The start-up request to open (or launch) applications' windows once a host is there:
    // bundle ids separated by ",", and how long each opened window stays open.
    struct OpenRequest {
        std::string bundleID;
        double seconds = 20;
        friend bool operator==(const OpenRequest&, const OpenRequest&) = default;
    };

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
        // The clipboard's change count, and its contents as they may be sent (none when nothing
        // may or can be sent), answered later on the main thread.
        std::function<std::int64_t()> clipboardCount;
        std::function<void(std::function<void(std::optional<std::vector<ClipboardItem>>)>)> readClipboard;
        // Makes and wires the window session that `open` starts.
        std::function<std::shared_ptr<LinkSession>(Opening)> makeSession;
        // The command line, for the start-up open request's options.
        std::vector<std::string> arguments;
        // Hands a URL to the desktop's handler of its scheme; false when none takes it.
        std::function<bool(const std::string& url)> openURL;
        // Makes the audio link to a host, with its session id.
        std::function<std::shared_ptr<ViewerAudioLink>(const Uuid& id)> makeAudioLink;
        // Makes the sender of this Mac's microphone (or the self-check's tone) to a host.
        std::function<std::shared_ptr<ViewerMicrophone>(ViewerMicrophone::Send send)> makeMicrophone;
        // The inputs a person may lend a host, and the system's default input.
        std::function<std::vector<AudioDevices::Device>()> inputs;
        std::function<std::optional<std::string>()> defaultInput;
    };

    // How many windows a host may open here by itself (new windows after an action here).
    static constexpr std::size_t hostOpenedLimit = 4;
    // A host that has sent nothing for longer than this is silent: its windows turn lost.
    static constexpr double silenceLimit = 1.5;
    // The most windows one list may hold; a longer list is refused whole.
    static constexpr std::size_t largestWindowList = 1000;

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

    // How a host shows, in the picker and in every window of it alike: online while its
    // authenticated link answers; connecting while a link is made or a linked host has stopped
    // answering; offline once found offline. Whichever finds it first decides for both: a
    // reconnect that fails (the Mac unavailable, not paired or gone) or a window of it that
    // stayed lost for the offline delay. Found offline, it stays so through the attempts made
    // by themselves until it answers again or the person asks for another try.
    enum class Presence { online, connecting, offline };
    static Presence presence(const Mac* mac, bool answering, bool foundOffline);
    Presence presence(const std::string& id) const;
    // The hosts found offline and not back since.
    const std::set<std::string>& foundOffline() const { return foundOffline_; }
    // A window of the host stayed lost for the offline delay.
    void windowOffline(const std::string& host);

    // Finding and connecting --------------------------------------------------------------------
    void update(const std::vector<Discovery::Nearby>& nearby);
    // The host and port a typed address names; none when it is not a usable address.
    static std::optional<Endpoint> endpoint(std::string_view address);
    void connect(const std::string& address, Mode mode);
    void connect(const std::string& id, const Endpoint& to, Mode mode);
    void otherVersion(std::int64_t version, const std::string& id);
    void closed(const HostLink& link, const std::string& reason);
    // The host's record goes and its Mac shows as not paired; `held` is its link, if any.
    void forgetRecord(const std::string& host, const HostLink* held);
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
    // Holds a session whose media ended while its window stays open; `host` is the id of the
    // link it was on.
    void keep(const std::shared_ptr<LinkSession>& session, const std::string& certificate, const std::string& host);

    // Sessions ------------------------------------------------------------------------------------
    // Opens the host's window here; with `seconds` it is closed again after that long; with
    // `reusing` the new session takes over that kept session's window and picture.
    void open(const WindowInfo& window, const std::shared_ptr<HostLink>& link,
              std::optional<double> seconds = std::nullopt, const std::shared_ptr<LinkSession>& reusing = nullptr,
              std::optional<Rect> over = std::nullopt);
    void endSessions(HostLink& link, const std::string& reason);
    // A session's media ended while its link lives, here or on the host (`tellHost`: the host
    // does not know yet): its window stays and asks for the same window again.
    void restartMedia(const std::shared_ptr<HostLink>& link, const Uuid& session, const std::string& reason,
                      bool tellHost);
    // The host is heard after a silence: every window of the link waiting to ask for its media
    // again asks now.
    void askAgain(const std::shared_ptr<HostLink>& link);
    void sendClipboard(const std::shared_ptr<HostLink>& link);
    void restore(const std::vector<WindowInfo>& list, const std::shared_ptr<HostLink>& link);
    bool replacedByNew(const std::shared_ptr<LinkSession>& session, const std::shared_ptr<HostLink>& link);
    void openNew(const WindowInfo& window, const std::shared_ptr<HostLink>& link);
    void replace(const std::shared_ptr<LinkSession>& old, const std::shared_ptr<LinkSession>& replacement);
    void setOpenOnConnect(std::optional<OpenRequest> request) { openOnConnect_ = std::move(request); }
    void setLaunchOnConnect(std::optional<OpenRequest> request) { launchOnConnect_ = std::move(request); }
    const std::optional<OpenRequest>& openOnConnect() const { return openOnConnect_; }
    int openTries() const { return openTries_; }
    std::size_t detachedCount() const { return detached_.size(); }

    // Lists ---------------------------------------------------------------------------------------
    void watchWindows(bool watching);
    void received(const std::vector<WindowInfo>& list, const std::shared_ptr<HostLink>& link);
    // The link's open windows take the titles the host's list gives them now.
    void retitle(const std::vector<WindowInfo>& list, HostLink& link);
    void received(const HostState& state, const std::shared_ptr<HostLink>& link);
    void received(const std::vector<AppInfo>& apps, const std::shared_ptr<HostLink>& link);
    void received(const std::string& launched, const std::optional<WindowInfo>& window,
                  const std::shared_ptr<HostLink>& link, std::optional<double> seconds);
    void updateOpenWindows(HostLink& link, bool helpers);
    void open(const std::vector<std::uint32_t>& windows, const std::string& host);
    void launch(const std::string& bundleID, const std::string& host);
    void unlock(const std::string& host);
    void setColour(int accent, const std::string& host);
    void forget(const std::string& host);

    // Dock copies ---------------------------------------------------------------------------------
    // A click on an application's Dock copy waiting for its host's window list.
    struct PendingApp {
        std::string host;
        std::string app;
        double since = 0;
        friend bool operator==(const PendingApp&, const PendingApp&) = default;
    };
    // A Dock copy was clicked: its application's windows open here come to the front; else its
    // windows in the host's list open (the host launches it when it lists none), from a list
    // asked for now unless `fresh` says the stored one has just arrived.
    void openApp(const std::string& app, const std::string& host, bool fresh);
    // The clicks that waited for this host's window list go ahead.
    void runPendingApps(const std::string& host);
    const std::vector<PendingApp>& pendingApps() const { return pendingApps_; }
    // Dock changes run one at a time, in the order asked for, each on a turn of its own.
    void addToDock(const std::string& app, const std::string& name, const std::string& host);
    void removeFromDock(const std::string& app, const std::string& host);
    void recolourDockApps(const std::string& host);
    MacAccent::Colour accent(const std::string& host) const;
    // Forgets the copies taken out of the launcher and follows which copies stand there.
    void refreshDock();
    // A copy runs while a window of its application from its host is open here.
    void syncHelpers(const HostLink& link);
    // The name a copy made by "--dock-add" takes: the local application's name without ".app",
    // else the identifier's last dot-separated part, else the whole identifier.
    static std::string dockName(const std::string& bundleID, const std::vector<DesktopEntry>& entries);
    // "--dock-add" and "--dock-remove" of the command line, each once per run, on this host.
    void applyDockOptions(const std::string& host);
    // The person quit a copy: its application's windows from its host close.
    void copyQuit(const AppDock::Helper& copy);
    // Stored copies that stand in the launcher or run, and the ids of those that stand there.
    const std::vector<AppDock::Helper>& dockApps() const { return dockApps_; }
    const std::set<std::string>& dockPinned() const { return dockPinned_; }

    // Sound and microphone ----------------------------------------------------------------------
    // The host's sound at a volume in percent, or off with none; the choice is kept per host.
    void setSound(std::optional<int> volume, const std::string& host);
    // The last volume of 1 or more chosen for the host; 100 when there is none.
    int lastSound(const std::string& host) const;
    void askForSound(HostLink& link);
    // Opens the link's audio link while sound or a microphone is wanted there, closes it
    // otherwise, and then starts or stops the microphone.
    void syncAudio(const std::shared_ptr<HostLink>& link);
    void closeAudio(HostLink& link);
    void received(const Signal::MacSoundState& state, const std::shared_ptr<HostLink>& link);
    // The host's answer to `microphoneWanted` and to `speakerWanted` alike.
    void received(const Signal::MicrophoneAnswer& answer, const std::shared_ptr<HostLink>& link);
    void toggleMicrophone(const std::string& host);
    // Lends the input with that UID to the host, or nothing with none.
    void setMicrophone(const std::optional<std::string>& uid, const std::string& host);
    // Sends the microphone while the audio link is open and an application there records it
    // (or the tone self-check runs); stops it otherwise.
    void syncMicrophone(HostLink& link);
    std::size_t microphonesSending() const { return microphones_.size(); }

    // Asked to show a host's windows (host id, application) from a window's card.
    std::function<void(const std::string& host, const std::string& app)> onShowWindows;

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
    const std::map<std::string, std::set<std::uint32_t>>& openWindows() const { return openWindows_; }
    const std::map<std::string, double>& latencies() const { return latencies_; }
    const std::map<std::string, std::set<std::string>>& launching() const { return launching_; }
    int watchers() const { return watchers_; }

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
    void openWindowsChanged();
    void dockAppsChanged();
    void launchingChanged();
    void latenciesChanged();
    // A host's icon for that application was stored.
    void iconArrived(const QString& bundleID);

private:
    ViewerController(std::shared_ptr<SecretStore> store, std::string name, Uuid deviceID, std::string ownCertificate,
                     Options options);

    // A session kept after its media ended, with the certificate of the host it showed and the
    // id of its link.
    struct Detached {
        std::shared_ptr<LinkSession> session;
        std::string certificate;
        std::string host;
    };

    void start();
    void load();
    Mac* mac(const std::string& id);
    const Mac* mac(const std::string& id) const;
    // Works out again how each host shows; a host newly offline turns every window of it
    // offline, and each change is logged.
    void followPresence();
    bool isThisMac(const std::string& id) const;
    void dropThisMac(const std::string& id);

    void intake(const Signal& signal, const std::shared_ptr<HostLink>& link);
    void run(const ViewerHandshake::Events& events, const std::shared_ptr<HostLink>& link);
    void authenticated(const TrustedHost& host, bool paired, const std::shared_ptr<HostLink>& link);
    void refused(Refusal refusal, const std::shared_ptr<HostLink>& link);
    void identify(HostLink& link, const std::string& certificate, const std::string& name);

    void closeSession(const Uuid& session, const std::optional<std::string>& reason, const std::shared_ptr<HostLink>& link);
    void clipboard(const Signal::Clipboard& part, HostLink& link);
    void linkTest(const Signal::LinkTest& test, HostLink& link);
    // One check of the host's silence, due at `due`; a ping goes with it when one is due too.
    void ping(std::weak_ptr<HostLink> weak, std::uint64_t run, int round, double lastPing, double due);
    // The host's offer, candidate and close for the link's audio link; false for another id.
    bool serveAudio(const Signal& signal, const std::shared_ptr<HostLink>& link);
    void setMacSounds(std::map<std::string, int> value);
    void setMicrophoneChoices(std::map<std::string, std::string> value);
    bool argument(std::string_view name) const;

    void setHosts(std::vector<TrustedHost> value);
    void setProblem(std::optional<std::string> value);
    void setWindowLists(std::map<std::string, std::vector<WindowInfo>> value);
    void setAppLists(std::map<std::string, std::vector<AppInfo>> value);
    void setHostStates(std::map<std::string, HostState> value);
    void setOpenWindows(std::map<std::string, std::set<std::uint32_t>> value);
    void setDockApps(std::vector<AppDock::Helper> apps, std::set<std::string> pinned);
    void dockChange(std::function<void()> work);
    void nextDockChange();
    // Whether a window list may be taken at all; logs why not.
    bool usable(const std::vector<WindowInfo>& list, const HostLink& link) const;
    void openRequested(const std::vector<WindowInfo>& list, const std::shared_ptr<HostLink>& link);
    void pollRound();
    void poll(std::uint64_t run);
    void launchOver(const std::string& host, const std::string& bundleID, std::uint64_t request);
    std::shared_ptr<LinkSession> makeSession(Opening opening);
    std::shared_ptr<LinkSession> shownIn(const HostLink& link, std::uint32_t window) const;
    void prepareRestore(const std::shared_ptr<HostLink>& link);

    QVariant macsVariant() const;
    QVariant hostsVariant() const;
    QVariant problemVariant() const;
    QVariant windowListsVariant() const;
    QVariant appListsVariant() const;
    QVariant hostStatesVariant() const;
    QVariant microphoneChoicesVariant() const;
    QVariant macSoundsVariant() const;
    QVariant openWindowsVariant() const;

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
    // The senders of this Mac's microphone by host, at most one each.
    std::map<std::string, std::shared_ptr<ViewerMicrophone>> microphones_;
    std::map<std::string, std::set<std::uint32_t>> openWindows_;
    std::map<std::string, double> latencies_;
    std::map<std::string, std::set<std::string>> launching_;
    // Which launch request of a host and application is the current one, so that an old
    // request's wait does not end a newer one.
    std::map<std::string, std::uint64_t> launchRequests_;
    std::uint64_t nextLaunchRequest_ = 1;
    int watchers_ = 0;
    // The run number of the window-list poll going on; none when it does not run.
    std::optional<std::uint64_t> watchRun_;
    std::uint64_t nextWatchRun_ = 1;
    std::optional<double> launchSeconds_;

    // A kept window's restoring waits for its host's first window list.
    struct PendingRestore {
        std::vector<std::shared_ptr<LinkSession>> sessions;
        double since = 0;
    };
    // One half of a replacement: a window closed on the host, or a new one, and when.
    struct Replacing {
        double time = 0;
        std::shared_ptr<LinkSession> session;
    };
    std::map<std::string, PendingRestore> pendingRestore_;
    std::map<std::string, Replacing> lastClosedOnHost_;
    std::map<std::string, Replacing> lastNewWindow_;
    // The last input sent to an application's windows, by replacement key.
    std::map<std::string, double> lastAction_;
    std::vector<PendingApp> pendingApps_;
    std::vector<AppDock::Helper> dockApps_;
    std::set<std::string> dockPinned_;
    // Per host, the applications that had a window open here at the last syncHelpers.
    std::map<std::string, std::set<std::string>> helperApps_;
    std::deque<std::function<void()>> dockQueue_;
    std::set<std::string> dockFlagsDone_;
    bool dockChanging_ = false;
    std::optional<OpenRequest> openOnConnect_;
    std::optional<OpenRequest> launchOnConnect_;
    int openTries_ = 0;

    std::vector<Discovery::Nearby> nearby_;
    std::map<std::string, std::shared_ptr<HostLink>> links_;
    std::map<Uuid, Detached> detached_;
    std::map<std::string, int> failures_;
    // Bumped by every attempt and every scheduled retry, so that only the newest retry of a
    // host fires: one set for an earlier outage would otherwise fire early in the next.
    std::map<std::string, std::uint64_t> reconnectTurns_;
    std::map<std::string, std::string> versionNotes_;
    std::set<std::string> foundOffline_;
    // How each host showed at the last followPresence.
    std::map<std::string, Presence> presences_;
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
