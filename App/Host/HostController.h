#pragma once

#include "App/Host/HostApps.h"
#include "App/Host/HostClock.h"
#include "App/Host/Peer.h"
#include "App/Host/detail/LogFold.h"
#include "App/Input/HostMenus.h"
#include "DuvoKit/Clipboard/ClipboardItem.h"
#include "DuvoKit/Clipboard/ClipboardWatch.h"
#include "DuvoKit/Core/Geometry.h"
#include "DuvoKit/Link/LinkBudget.h"
#include "DuvoKit/Core/Uuid.h"
#include "DuvoKit/Pairing/HostHandshake.h"
#include "DuvoKit/Pairing/PairingGate.h"
#include "DuvoKit/Pairing/Permissions.h"
#include "DuvoKit/Pairing/TrustedViewer.h"
#include "DuvoKit/Protocol/HostState.h"
#include "DuvoKit/Protocol/WindowInfo.h"
#include "DuvoPlatform/Link/SignalServer.h"
#include "DuvoPlatform/Link/TLSIdentity.h"
#include "DuvoPlatform/Secrets/SecretStore.h"
#include "DuvoPlatform/Sound/MicrophoneInstaller.h"
#include "DuvoPlatform/Windows/ShareableContent.h"

#include <QObject>
#include <QVariant>

#include <array>
#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace duvo {

class InputBackend;
class IconQueue;
class HostWatches;
class HostAudioLink;

// The host side of Duvo in one object: the sharing switch and the listener, one peer per
// accepted connection taken through its handshake, the pairing request shown to the person
// here, the paired viewers with their permissions, and the display kept awake while a viewer
// is connected. Made once through make(); everything runs on the main thread. Observable
// fields notify only when their value changes.
class HostController : public QObject, public std::enable_shared_from_this<HostController> {
    Q_OBJECT
    // Tests reach the peers' sessions through it until windows are opened by request.
    friend struct HostControllerProbe;
    Q_PROPERTY(bool sharing READ sharing NOTIFY sharingChanged)
    Q_PROPERTY(QVariant request READ requestVariant NOTIFY requestChanged)
    Q_PROPERTY(QVariant justPaired READ justPairedVariant NOTIFY justPairedChanged)
    Q_PROPERTY(QVariant viewers READ viewersVariant NOTIFY viewersChanged)
    Q_PROPERTY(QStringList connected READ connectedList NOTIFY connectedChanged)
    Q_PROPERTY(QVariant state READ stateVariant NOTIFY stateChanged)
    Q_PROPERTY(QVariant problem READ problemVariant NOTIFY problemChanged)
    Q_PROPERTY(QStringList userNeverSharedNow READ userNeverSharedList NOTIFY userNeverSharedNowChanged)
    Q_PROPERTY(QVariantList shared READ sharedList NOTIFY sharedChanged)

public:
    // The pairing request shown to the person on this Mac.
    struct Request {
        PeerID peer = 0;
        std::string viewer;
        std::string address;
        std::string code;
        std::optional<std::string> model;
        friend bool operator==(const Request&, const Request&) = default;
    };

    // One paired viewer as the sharing settings list it.
    struct PairedNow {
        TrustedViewer viewer;
        bool connected = false;
        std::vector<std::string> viewing;
        friend bool operator==(const PairedNow&, const PairedNow&) = default;
    };

    static constexpr std::uint16_t defaultPort = 9743;

    // What the controller is given besides its identity, store and name; tests replace parts.
    struct Options {
        std::uint16_t port = defaultPort;
        // A listener the program opened (listening and published) while it still loaded:
        // sharing serves from it when it listens on `port` under this Mac's name.
        std::shared_ptr<SignalServer> server;
        HostClock clock = HostClock::system();
        // The machine's model name once known; none while it is still being read.
        std::function<std::optional<std::string>()> model;
        // Asks the process's updater for a check, with the reason for the log.
        std::function<void(const std::string& reason)> checkForUpdate;
        // Pairing attempts one address may make within the host-wide gate's window, so a
        // single noisy machine cannot use up the host's pairing attempts for everyone else.
        int attemptsPerAddress = 3;

        // The state watch's readings of this machine (HostController+State.cpp): the record
        // without the model, and whether an application records from Duvo Microphone.
        std::function<HostState()> machineState;
        std::function<bool()> microphoneInUse;
        // Runs a reading that may wait on another program (the sound server, the buses, the X
        // server for the window list) and then, on the main thread, what the reading returns.
        // By default the reading runs on a pooled thread; tests run both in place.
        std::function<void(std::function<std::function<void()>()> reading)> readOffMain;
        // Honours "DuvoHarnessSetting" and "DuvoSimulateLocal", with which any local program
        // could widen every viewer's rights: the application sets it only when started with
        // "--test-settings".
        bool testSettings = false;
        // Where the simulated person here moves the pointer; the X one by default.
        std::function<std::shared_ptr<InputBackend>()> input;
        // Makes the host session of an opened window; tests hand in sessions over fakes.
        std::function<std::shared_ptr<HostSession>(const Uuid& id, const WindowInfo& window, const LinkBudget& budget)>
            makeSession;
        // Whether the shared application's menus can be read, and reading them.
        std::function<bool()> accessibility;
        std::function<void(std::int32_t pid, std::function<void(HostMenus::Read)>)> readMenus;
        // The desktop clipboard as the relay uses it; unset parts are the real one's. A read
        // answers later, on the main thread.
        std::function<std::int64_t()> clipboardChanges;
        std::function<void(std::function<void(std::optional<std::vector<ClipboardItem>>)>)> readClipboard;
        std::function<std::int64_t(const std::vector<ClipboardItem>&)> writeClipboard;
        // The sound parts (HostController+Sound.cpp); unset ones are the real ones.
        struct Sound {
            std::function<bool()> speakerInstalled;
            std::function<bool()> microphoneInstalled;
            std::function<MicrophoneInstall::Status()> status;
            // Blocks for the password and the commands: runs on a thread of its own.
            std::function<MicrophoneInstaller::Outcome(bool remove)> install;
            // Whether this copy of Duvo can install the driver at all.
            std::function<bool()> installable;
            std::function<bool()> takeOutput;
            std::function<void(const std::string& reason)> giveBackOutput;
            std::function<std::shared_ptr<HostAudioLink>(const Uuid& id, std::function<void(const Signal&)> send)>
                makeLink;
        } sound;
    };

    // One shared window as the host's menu lists it.
    struct Shared {
        Uuid id;
        std::string app;
        std::string bundleID;
        std::string viewer;
        bool control = false;
        std::optional<double> megabits;
        std::optional<double> fps;
        friend bool operator==(const Shared&, const Shared&) = default;
    };

    // What a viewer may have open at once, and what its requests are held to.
    static constexpr std::size_t sessionsPerViewer = 4;
    static constexpr double smallestRequested = 40;
    static constexpr double largestWidth = 3520;
    static constexpr double largestHeight = 2240;
    static constexpr std::size_t deepestMenuPath = 6;
    static constexpr std::size_t longestModel = 79;
    static constexpr std::size_t linkTestFiller = 900'000;
    static constexpr std::int64_t linkTestMessages = 4;
    static constexpr const char* tooManyWindows = "Too many windows are open.";
    static constexpr const char* windowUnavailable = "This window is no longer available.";
    // Each audio link builds a pipeline and an offer here: a viewer opens a few a second at
    // most, and replaces one only once its offer was answered or has waited this long.
    static constexpr int audioLinksPerSecond = 3;
    static constexpr double audioAnswerLimit = 10;
    static constexpr const char* audioLinkPending = "An audio link is still being set up.";
    static constexpr const char* tooManyAudioLinks = "Too many audio links were asked for.";


    static std::shared_ptr<HostController> make(TLSIdentity identity, std::shared_ptr<SecretStore> store,
                                                std::string name, Options options);
    static std::shared_ptr<HostController> make(TLSIdentity identity, std::shared_ptr<SecretStore> store,
                                                std::string name);
    ~HostController() override;

    HostController(const HostController&) = delete;
    HostController& operator=(const HostController&) = delete;

    // Sharing on (listener on the port, advertised) or off (every connection closed).
    void setSharing(bool on);
    // The host's part of quitting: every connection closed with "Duvo quit", listener stopped.
    void shutdown();
    // Ends one shared window, chosen from the menu's list, as its viewer would be told.
    void stopSharing(const Uuid& session);

    // The person on this Mac accepts the shown code with the permissions chosen.
    void confirm(bool control, bool sound, bool clipboard);
    // The person on this Mac refuses the shown request (also its expiry).
    void decline();

    // Changes what a paired viewer may do; none leaves a permission as it is.
    void setPermission(const Uuid& deviceID, std::optional<bool> control, std::optional<bool> sound,
                       std::optional<bool> clipboard);
    // Takes a paired viewer's pairing away and closes its connections.
    void revoke(const Uuid& deviceID);

    // Stores the list and, on success, makes it the paired viewers. False when it was not stored.
    bool save(std::vector<TrustedViewer> list);
    // Marks the viewer with that device as seen now, with its model when given.
    void seen(const Uuid& deviceID, const std::optional<std::string>& model = std::nullopt);
    std::vector<PairedNow> pairedNow() const;

    // The bit-rate floor cap in bit/s from "DuvoFloorCapMbps", fixed on first use.
    static std::int64_t floorCap();
    // The cap a stored preference value gives.
    static std::int64_t floorCapFrom(const QVariant& stored);

    // Observable state.
    bool sharing() const { return sharing_; }
    const std::optional<Request>& request() const { return request_; }
    const std::optional<std::string>& justPaired() const { return justPaired_; }
    const std::vector<TrustedViewer>& viewers() const { return viewers_; }
    std::vector<std::string> connected() const;
    const HostState& state() const { return state_; }
    const std::optional<std::string>& problem() const { return problem_; }

    // Host state watch ------------------------------------------------------------------------
    // (HostController+State.cpp)

    // The host state as the viewer of one peer is told it: its own control (off for everyone
    // under "DuvoViewOnly") and clipboard permissions; both false before it authenticated.
    HostState state(const Peer& peer) const;
    // Starts the 0.3 s microphone-use loop and the 2 s state loop; a second call does nothing.
    void watchState();
    bool watching() const { return watching_; }
    // The host's own record read afresh: control on, clipboard off, the model once known.
    HostState currentState() const;
    // What this machine reports, read now (the model, control and clipboard are not its part).
    static HostState machineState();
    // "Screen Recording granted, Accessibility granted, Stage Manager off, screen unlocked".
    static std::string describe(const HostState& state);

    // Test settings: nothing happens unless the controller was made with `testSettings`.
    // Reads and removes "DuvoHarnessSetting" and carries out its command.
    void applyHarnessSetting();
    // Reads "DuvoSimulateLocal" (seconds) and moves the pointer as a person here would, every
    // 0.1 s for that long.
    void simulateLocalPointer();
    // Open connections, authenticated or not.
    std::size_t peerCount() const { return peers_.size(); }
    std::uint16_t port() const { return server_->port(); }
    // The service name this Mac publishes now (renamed after a collision); none while its
    // listener is closed.
    std::optional<std::string> publishedName() const {
        return server_->isRunning() ? server_->advertisedName() : std::nullopt;
    }
    bool keepsAwake() const { return awake_.has_value(); }

    // Shareable windows, never-shared applications, installed applications ------------------
    // (HostController+Windows.cpp)

    // A window's own size (points) where the window manager keeps one apart from its frame.
    using Size = std::pair<double, double>;
    using Bounds = std::function<std::optional<Size>(std::uint32_t window)>;

    // Never offered, whatever the preferences say: Duvo itself and widely used password
    // managers, by desktop id and by the WM_CLASS that names them where no entry does.
    // Panels, docks and the desktop are left out by their window type instead.
    static const std::set<std::string>& builtInNeverShared();
    // The file names of Duvo's own programs: no window of a process running one is offered,
    // whatever its class or desktop entry.
    static constexpr std::array<const char*, 4> duvoPrograms = {"duvo", "Duvo", "DuvoWatchdog", "duvo-app-helper"};
    // The built-in set together with every id of "DuvoNeverShare", read now.
    static std::set<std::string> neverShared();
    // "DuvoListOnly" cut at every ",", empty pieces dropped and nothing trimmed; none when absent.
    static std::optional<std::set<std::string>> listOnly();
    // The windows a viewer may open, in the window manager's order; empty without a display.
    static std::vector<WindowInfo> shareableWindows();
    // The listing over content already read, with the Stage Manager state and the window
    // server's own sizes given (Stage Manager reads off on Linux; tests inject it).
    static std::vector<WindowInfo> shareableWindows(const ShareableContent& content, bool stageManager,
                                                    const Bounds& bounds);
    // The (app, bundleID) a window may be offered under: on the normal layer, not of a Duvo
    // program's process, with an owning application (DesktopEntries::owner, else its
    // WM_CLASS), not never-shared. None otherwise.
    static std::optional<std::pair<std::string, std::string>> listed(const ShareableWindow& window,
                                                                      const std::vector<DesktopEntry>& entries);
    // The own sizes of the windows Stage Manager shows shrunk: empty unless it is on.
    static std::map<std::uint32_t, Size> stageSizes(const std::vector<ShareableWindow>& windows, bool stageManager,
                                                    const Bounds& bounds);
    // What a launched window is reported as: listed, at least 100 x 60 points.
    static std::optional<WindowInfo> info(const ShareableWindow& window, const std::vector<DesktopEntry>& entries);
    // The windows on screen that may come to a viewer as new windows of an application it works
    // in: the listing's windows together with those its floors leave out, dialogs kept off the
    // taskbar and windows of any size, as long as they are the application's own (ownLayer).
    static std::vector<WindowInfo> followableWindows();
    // A window of an application the peer works in (a process with a window it shows) as it may
    // be opened there, whatever its size and type; none for a window the listing would refuse
    // otherwise (a never-shared application, Duvo's own, a popup, the desktop).
    static std::optional<WindowInfo> ownInfo(const ShareableWindow& window, const std::vector<DesktopEntry>& entries);

    // Puts an application on the never-shared list or takes it off, and refreshes every viewer.
    void neverShare(const std::string& bundleID, bool on);
    const std::vector<std::string>& userNeverSharedNow() const { return userNeverSharedNow_; }

    // Brings a minimised window (or one on another desktop) back and waits, 30 looks 0.1 s
    // apart, until it is on screen; `done` gets the window as listed then, or none.
    void restore(std::uint32_t window, WindowInfo::Place place, std::int32_t pid, const Uuid& session,
                 std::function<void(std::optional<ShareableWindow>)> done);
    // What the viewer is told when a window did not come back.
    static std::string notBroughtBack(WindowInfo::Place place);
    // Fronts the window's application and raises the window with that title (the staging's
    // part); true when the request was taken.
    using Raise = std::function<bool(std::int32_t pid, const std::string& title)>;
    // Brings a window that Stage Manager shows shrunk onto its stage through `raise` and waits,
    // 30 looks 0.1 s apart, until it is on screen at its own size (within 2 points; any size
    // when the own size is 0); `done` gets the window as listed then, or none.
    void bringOnStage(const ShareableWindow& window, const std::string& app, Size own, const Uuid& session,
                      const Raise& raise, std::function<void(std::optional<ShareableWindow>)> done);

    // Serving an authorized viewer (HostController+Serve.cpp) ----------------------------------

    // One message of an authenticated viewer, in arrival order.
    void serve(const Signal& signal, const std::shared_ptr<Peer>& peer);
    // The four link-test messages the viewer times, sent right after it is let in.
    void testLink(Peer& peer);
    // Ends the peer's link once its viewer, which pings twice a second, has been silent for
    // the dead-peer bound; checked every second from when the viewer is let in.
    void watchSilence(Peer& peer);
    void watchSilence(const std::shared_ptr<Peer>& peer, double due);

    // Opening and resizing shared windows (HostController+Open.cpp, +Resize.cpp) ---------------

    // Turns an admitted `open` into a running session, or tells the viewer why not.
    void open(const Uuid& session, std::uint32_t window, const std::shared_ptr<Peer>& peer);
    // Gives the session's window the size as far as its screen allows and answers `resized`;
    // requests that come while one is carried out are coalesced to the newest.
    void resize(const Uuid& session, duvo::Size size, std::int64_t number, const std::shared_ptr<Peer>& peer);
    // The work area of the monitor that shows the window; none on a stage display or when the
    // window or its monitor cannot be found.
    static std::optional<Rect> room(std::uint32_t window);
    const std::vector<Shared>& shared() const { return shared_; }

    // Sound: the audio links, this Mac's sound, the microphone requests (HostController+Sound.cpp)

    // A viewer's pending request for Duvo Microphone or Duvo Speaker.
    struct MicrophoneRequest {
        PeerID peer = 0;
        std::string viewer;
        bool speaker = false;
        friend bool operator==(const MicrophoneRequest&, const MicrophoneRequest&) = default;
    };
    // How one install or removal ended; `busy` when another was running and nothing was done.
    struct MicrophoneRun {
        MicrophoneInstaller::Outcome outcome;
        bool busy = false;
    };
    static constexpr std::chrono::seconds answerLimit{120};
    static constexpr int deviceChecks = 40;
    static constexpr std::chrono::milliseconds deviceWait{250};

    // The viewer's new audio link replaces the one it had.
    void openAudioLink(const Uuid& id, const std::shared_ptr<Peer>& peer);
    void closeAudioLink(Peer& peer);
    // The viewer's wish to hear this Mac's sound, answered with `macSoundState`.
    void setMacSound(bool on, const std::shared_ptr<Peer>& peer);
    // Ends the current holder's sound, if any; `reason` is for the log.
    void stopMacSound(const std::string& reason);
    std::optional<PeerID> soundPeer() const { return soundPeer_; }
    void wantMicrophone(const std::shared_ptr<Peer>& peer, bool speaker);
    // The person here answers the pending request ("Install" or "Not Now").
    void answerMicrophone(bool install, const std::optional<std::string>& note = std::nullopt);
    // Installs or removes the driver off the main thread; `done` on the main thread.
    void runMicrophone(bool remove, std::function<void(const MicrophoneRun&)> done = {});
    const std::optional<MicrophoneRequest>& microphoneRequest() const { return microphoneRequest_; }
    MicrophoneInstall::Status microphoneStatus();
    // Whether this copy of Duvo can install the driver: only where it can is an install offered.
    bool microphoneInstallable() const;
    bool microphoneBusy() const { return microphoneBusy_; }
    const std::optional<std::string>& microphoneProblem() const { return microphoneProblem_; }

    // The clipboard relay (HostController+Clipboard.cpp) ----------------------------------------

    // One look at the clipboard: a copy made in a shared window goes to the viewer that made it.
    void clipboardTick();

signals:
    void sharedChanged();
    void sharingChanged();
    void requestChanged();
    void justPairedChanged();
    void viewersChanged();
    void connectedChanged();
    void stateChanged();
    void problemChanged();
    void userNeverSharedNowChanged();
    void microphoneRequestChanged();
    void microphoneChanged();

private:
    HostController(TLSIdentity identity, std::shared_ptr<SecretStore> store, std::string name, Options options);

    void start();
    // Reads the paired viewers; a failed read is tried again until one succeeds.
    void load(int attempt, const std::string& failedBefore);
    void migrate(Json& stored);
    std::vector<TrustedViewer> effectiveViewers() const;
    void seenSoon(const Uuid& deviceID);
    // Stores the models the connected viewers reported, at most once a second.
    void saveModelsSoon();
    void saveModels();

    void accept(std::shared_ptr<SignalConnection> connection);
    void run(HostHandshake::Events events, Peer& peer);
    std::optional<Refusal> pairingRefusal(const Peer& peer);
    void otherVersion(const Peer& peer, std::int64_t version);
    void closed(const std::shared_ptr<Peer>& peer, const std::string& reason);
    // Ends the peers whose handshake or first message is overdue once the earliest is due.
    void watchDeadlines();
    void advertiseModel(int read);
    void clearJustPairedLater(const std::string& name);
    void keepAwake(bool on);

    void setRequest(std::optional<Request> value);
    void setJustPaired(std::optional<std::string> value);
    void setViewers(std::vector<TrustedViewer> value);
    void setConnected(std::vector<std::pair<PeerID, std::string>> value);
    void setProblem(std::optional<std::string> value);
    void setSharingValue(bool value);
    void setUserNeverSharedNow(std::vector<std::string> value);
    // Looks for the window among those on screen every 0.1 s, 30 times at most: `found` with
    // the first sighting `accepts` takes, else `gaveUp`.
    void waitOnScreen(std::uint32_t window, std::function<bool(const ShareableWindow&)> accepts,
                      std::function<void(const ShareableWindow&)> found, std::function<void()> gaveUp);

    void microphonePass();
    void microphoneRead(bool inUse);
    void statePass();
    void stateRead(const HostState& machine);
    // The machine's reading with what the controller itself adds: control on, clipboard off,
    // the model as found so far.
    HostState ownRecord(HostState machine) const;
    void tellState();
    void simulateStep(std::shared_ptr<InputBackend> input, double end, bool here, int step);

    // An authenticated viewer's requests served here; false for those served elsewhere.
    bool serveCatalog(const Signal& signal, const std::shared_ptr<Peer>& peer);
    void list(const std::shared_ptr<Peer>& peer);
    void sendWindowsAndApps(const std::shared_ptr<Peer>& peer, std::optional<std::set<std::string>> only);
    void sendWindowsAndApps(const std::shared_ptr<Peer>& peer, std::optional<std::set<std::string>> only,
                            std::vector<WindowInfo> windows);
    // Reads the window list aside for the viewers waiting for it.
    void readWindowList();
    void launch(const std::shared_ptr<Peer>& peer, const std::string& bundleID);
    void icons(const std::shared_ptr<Peer>& peer, std::vector<std::string> bundleIDs);

    void serveSession(const Signal& signal, const std::shared_ptr<Peer>& peer);
    void refusedResize(const Signal::Resize& request, const HostSession& session, Peer& peer);
    void linkResult(Peer& peer, double megabits);
    void forget(Peer& peer);
    void unexpected(const Signal& signal, Peer& peer);
    // Whether the peer is still one of this controller's connections.
    bool present(const Peer& peer) const;
    bool controls(const Peer& peer) const;
    // A window the peer may open: one of the listing, or a window of an application the peer
    // works in (a process with a window it shows), whatever its size and type.
    static std::optional<WindowInfo> openable(const ShareableWindow& window, const Peer& peer);
    void opened(const Uuid& session, const ShareableWindow& window, const std::shared_ptr<Peer>& peer,
                std::shared_ptr<void> reservation);
    void started(const Uuid& session, const std::shared_ptr<HostSession>& made, const WindowInfo& description,
                 const std::shared_ptr<Peer>& peer, std::exception_ptr failure);
    void wire(HostSession& session, const std::shared_ptr<Peer>& peer);
    void setShared(std::vector<Shared> value);
    void dropShared(const Uuid& session);
    // Ends the peer's sessions that `which` picks with "Sharing was stopped.".
    void endSessions(Peer& peer, const std::function<bool(const HostSession&)>& which);
    void resizeLoop(const Uuid& session, const std::shared_ptr<Peer>& peer);
    void settle(const Uuid& session, const std::shared_ptr<Peer>& peer, std::uint32_t window, duvo::Size target,
                duvo::Size largest, std::int64_t number, bool accepted, double start, duvo::Size last, int count);
    // After an answer that found the window short of the size asked for: a window manager or
    // application that takes the size later is followed for a while, and each size the window
    // then takes is answered again under the same number, until the window reaches the size,
    // a newer request comes, or the time is up.
    void followLateSize(const Uuid& session, const std::shared_ptr<Peer>& peer, std::uint32_t window,
                        duvo::Size target, duvo::Size largest, std::int64_t number, double start, duvo::Size answered);
    void pollClipboard();
    // The new-window and stage watches, over this controller's sessions (HostController+Watches.cpp).
    void startWatches();
    void receiveClipboard(const Signal::Clipboard& part, Peer& peer);
    QVariantList sharedList() const;

    // The sound messages and those of the viewer's audio link; false for the others.
    bool serveSound(const Signal& signal, const std::shared_ptr<Peer>& peer);
    // The connection closed, or the viewer may no longer hear this Mac.
    void soundClosed(Peer& peer);
    void soundNotAllowed(Peer& peer);
    void restoreWindowSound(Peer& peer);
    void answerViewer(PeerID peer, bool installed, const std::optional<std::string>& note);
    void checkDevice(bool remove, int checks, std::function<void()> done);
    void finishRun(bool remove, MicrophoneInstaller::Outcome outcome, std::function<void(const MicrophoneRun&)> done);
    void setMicrophoneRequest(std::optional<MicrophoneRequest> value);
    bool soundDevice(bool speaker);

    QVariant requestVariant() const;
    QVariant justPairedVariant() const;
    QVariant viewersVariant() const;
    QStringList connectedList() const;
    QVariant stateVariant() const;
    QVariant problemVariant() const;
    QStringList userNeverSharedList() const;

    TLSIdentity identity_;
    std::shared_ptr<SecretStore> store_;
    std::string name_;
    Options options_;
    // Refused connections and launches, folded per peer and reason.
    LogFold folded_;
    std::shared_ptr<SignalServer> server_;
    std::string listenerStatus_;

    bool sharing_ = false;
    std::optional<Request> request_;
    std::optional<std::string> justPaired_;
    std::vector<TrustedViewer> viewers_;
    // One entry per authenticated connection, so a viewer leaving removes its own entry only.
    std::vector<std::pair<PeerID, std::string>> connected_;
    HostState state_;
    std::optional<std::string> problem_;
    std::vector<std::string> userNeverSharedNow_;
    bool watching_ = false;
    std::optional<std::uint32_t> awake_;
    bool wantAwake_ = false;
    bool inhibiting_ = false;

    std::map<PeerID, std::shared_ptr<Peer>> peers_;
    PeerID nextPeer_ = 1;
    // When the deadlines are next looked at, while a look is pending.
    std::optional<double> deadlinesWatchedAt_;
    PairingGate gate_;
    std::map<std::string, std::vector<double>> addressAttempts_;
    // Addresses whose request went unanswered until it expired, and when they may ask again:
    // left to itself one address could keep every other pairing busy.
    std::map<std::string, double> pairingRest_;

    // Until the stored list has been read once, saving it would overwrite pairings this run
    // never saw, so no save is made.
    bool readSucceeded_ = false;
    // Changes the person made that the store has not taken yet; they hold in memory until a
    // save succeeds, so a failed save can never hand rights back.
    std::set<Uuid> revoked_;
    std::map<Uuid, Permissions> lowered_;
    // Viewers that arrived or left since the last save of when each was seen.
    std::vector<Uuid> seenWaiting_;
    // When reported models were last stored (the clock's seconds), and whether a save waits.
    double modelsSaved_ = -std::numeric_limits<double>::infinity();
    bool modelsDue_ = false;

    std::vector<Shared> shared_;
    // The newest resize request of each session not yet taken up, and the sessions whose
    // request loop runs.
    std::map<Uuid, std::pair<duvo::Size, std::int64_t>> pendingResize_;
    std::set<Uuid> resizing_;
    // The request whose window is followed for a late size, per session.
    std::map<Uuid, std::int64_t> lateResize_;
    ClipboardWatch clipboardWatch_{0};
    // A read of the clipboard has not answered yet.
    bool clipboardReading_ = false;
    // A window list is being read, and the viewers that asked for the next one.
    bool listing_ = false;
    std::vector<PeerID> listWaiting_;
    std::shared_ptr<HostWatches> watches_;
    // Made at the first request for icons.
    std::shared_ptr<IconQueue> iconQueue_;

    std::optional<PeerID> soundPeer_;
    std::optional<MicrophoneRequest> microphoneRequest_;
    // Each request's own number: a time-out answers only the request that started it.
    std::uint64_t requestNumber_ = 0;
    std::optional<MicrophoneInstall::Status> microphoneStatus_;
    bool microphoneBusy_ = false;
    std::optional<std::string> microphoneProblem_;
};

}  // namespace duvo
