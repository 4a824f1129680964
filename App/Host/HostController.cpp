/*
 * Runs the sharing side of the application: it admits remote viewers, keeps the stored list of
 * paired ones, and ends their windows and connections when sharing stops or a viewer is revoked. A
 * connection enters through accept(), its messages go to its handshake, and run() carries out the
 * events the handshake returns; once a viewer is set on the peer, later messages go to serve()
 * instead. Changes to the stored list pass through save(), which also applies revocations and
 * lowered permissions that an earlier failed write left waiting. Setters emit their signal when
 * the value differs, and setConnected() also drives the request that keeps the display awake.
 * Callbacks and timers hold the controller weakly, so one that fires late does nothing.
 */
#include "App/Host/HostController.h"
#include "App/Host/HostLog.h"

#include "App/Input/InputBackend.h"
#include "App/Shell/Pasteboard.h"
#include "DuvoKit/Core/Json.h"
#include "DuvoKit/Core/WindowedLimit.h"
#include "DuvoKit/Protocol/Refusal.h"
#include "DuvoKit/Protocol/SessionEnd.h"
#include "DuvoPlatform/Secrets/Secrets.h"
#include "DuvoPlatform/Sound/AudioDevices.h"
#include "DuvoPlatform/Support/EventLog.h"
#include "DuvoPlatform/Support/HandOff.h"
#include "DuvoPlatform/Support/Preferences.h"
#include "DuvoPlatform/Updates/Updates.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QSettings>
#include <QThreadPool>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <limits>

namespace duvo {
namespace {

using namespace std::chrono_literals;

// Counted from accept(), before the connection is ready. A peer whose pairing is under way is
// exempt, since it waits for a person and has requestLimit instead.
constexpr auto handshakeLimit = 30s;
constexpr auto firstMessageLimit = 5s;
// Used twice for a pairing nobody answers: how long the request stays up, and then how long its
// address must rest before it may ask again.
constexpr auto requestLimit = 120s;
constexpr auto justPairedShown = 2s;
// Time left between the last message to a viewer and the closing of its connection, so that the
// reason it was sent gets out first.
constexpr auto closeDelay = 300ms;
// In seconds as a double, because it is added to and compared with clock.now(), which counts the
// same way.
constexpr std::chrono::duration<double> modelSaveInterval = 1s;
constexpr auto modelReadInterval = 250ms;
// With modelReadInterval this gives up after 39 waits of 250 ms, a little under ten seconds.
constexpr int modelReads = 40;
// In bits per second, while the stored preference is in megabits: floorCapFrom() multiplies by
// 1'000'000.
constexpr std::int64_t defaultFloorCap = 60'000'000;
// A failed read of the paired viewers is tried again, at growing intervals.
constexpr std::chrono::milliseconds firstReadRetry = 2s;
constexpr std::chrono::milliseconds longestReadRetry = 30s;
// Also the mark by which load() recognises its own message later: it clears the shown problem when
// the text starts with this, so changing one use means changing both.
constexpr const char* readProblem = "Couldn't read the paired Macs: ";

// This flag and the next record that a one-time change to the stored list is done. They are set
// after the write succeeds, or when there is nothing to write.
constexpr const char* soundKeptKey = "DuvoSoundKept";
constexpr const char* clipboardOnKey = "DuvoClipboardOn";
constexpr const char* floorCapKey = "DuvoFloorCapMbps";

constexpr const char* awakeReason = "A Mac is viewing windows here with Duvo";
const QString screenSaverService = QStringLiteral("org.freedesktop.ScreenSaver");
const QString screenSaverPath = QStringLiteral("/org/freedesktop/ScreenSaver");

// The machine's model name as the firmware reports it; none when it cannot be read.
std::optional<std::string> firmwareModel() {
    // A missing file, a failed read and an empty first line all give none, which advertiseModel()
    // takes as a reason to look again later.
    std::ifstream in("/sys/class/dmi/id/product_name");
    std::string model;
    if (!std::getline(in, model) || model.empty()) return std::nullopt;
    return model;
}

Bytes bytesOf(const std::string& text) { return Bytes(text.begin(), text.end()); }

std::string textOf(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

std::string onOff(bool on) { return on ? "on" : "off"; }

// A remote endpoint text "address:port" without its port.
std::string addressOf(const std::string& remote) {
    // The last colon is the one before the port, so colons inside an IPv6 address stay:
    // "host:5000" gives "host", and a text without a colon comes back whole. The result is the key
    // for per-address limits, where the port would make each connection look new.
    const auto colon = remote.rfind(':');
    return colon == std::string::npos ? remote : remote.substr(0, colon);
}

// Marks the first record of that device as seen now, with its model when given.
bool markSeen(std::vector<TrustedViewer>& list, const Uuid& deviceID, const std::optional<std::string>& model) {
    // False means the device has no record, for instance because it was revoked meanwhile; callers
    // then skip the save. Without a model the stored one is kept.
    const auto match = std::find_if(list.begin(), list.end(), [&](const auto& v) { return v.deviceID == deviceID; });
    if (match == list.end()) return false;
    const auto since1970 = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch());
    match->lastSeen = Date::fromUnix(since1970.count());
    if (model) match->model = *model;
    return true;
}

// A permission survives when both sides grant it, so a waiting change can take rights away but not
// add them: stored control and clipboard combined with a lowered set of clipboard alone leaves
// clipboard.
Permissions lowest(Permissions a, const Permissions& b) {
    a.control = a.control && b.control;
    a.clipboard = a.clipboard && b.clipboard;
    a.files = a.files && b.files;
    a.audio = a.audio && b.audio;
    return a;
}

}  // namespace

// Construction and start() are separate because start() takes weak_from_this(), which is empty
// until a shared_ptr owns the object. A controller built any other way would have callbacks that
// find nobody.
std::shared_ptr<HostController> HostController::make(TLSIdentity identity, std::shared_ptr<SecretStore> store,
                                                     std::string name, Options options) {
    auto controller = std::shared_ptr<HostController>(
        new HostController(std::move(identity), std::move(store), std::move(name), std::move(options)));
    controller->start();
    return controller;
}

std::shared_ptr<HostController> HostController::make(TLSIdentity identity, std::shared_ptr<SecretStore> store,
                                                     std::string name) {
    return make(std::move(identity), std::move(store), std::move(name), Options{});
}

// Members are initialised in the order the header declares them, so options_ must stand before
// folded_ and server_ there: both read it. After that, each hook left empty in the options gets
// its real implementation, and those given stay as they are.
HostController::HostController(TLSIdentity identity, std::shared_ptr<SecretStore> store, std::string name,
                               Options options)
    : identity_(std::move(identity)), store_(std::move(store)), name_(std::move(name)),
      options_(std::move(options)), folded_(options_.clock, [](const std::string& line) { hostLog(line); }),
      server_(options_.server ? options_.server : SignalServer::make()) {
    // server_ holds the server from here on; dropping this copy leaves the controller with one
    // reference to it.
    options_.server.reset();
    if (!options_.model) options_.model = firmwareModel;
    if (!options_.checkForUpdate) {
        options_.checkForUpdate = [](const std::string& reason) { Updates::shared()->checkNow(reason); };
    }
    if (!options_.clipboardChanges) options_.clipboardChanges = Pasteboard::changeCount;
    if (!options_.readClipboard) options_.readClipboard = Pasteboard::read;
    if (!options_.writeClipboard) options_.writeClipboard = Pasteboard::write;
    // Starts from the present change count, so what was on the clipboard before the controller
    // existed does not count as a new change. It needs the hook filled in just above.
    clipboardWatch_ = ClipboardWatch(options_.clipboardChanges());
    if (!options_.machineState) options_.machineState = machineState;
    if (!options_.microphoneInUse) {
        options_.microphoneInUse = [] { return AudioDevices::isInUse(AudioDevices::microphoneUID); };
    }
    if (!options_.readOffMain) {
        // Each reading on a pooled thread: a hung sound server holds the state watch's own
        // readings, which never overlap themselves, and not the window lists. The pool goes
        // with the controller and waits for its readings (each has a bound), so none runs on
        // while the application ends.
        auto pool = std::make_shared<QThreadPool>();
        pool->setMaxThreadCount(4);
        // The reading runs on a pool thread and returns a second function, which is posted to the
        // application's thread. Anything that touches the controller belongs in that second
        // function. With no application object left the result is dropped.
        options_.readOffMain = [pool](std::function<std::function<void()>()> reading) {
            pool->start(handedOff([reading = std::move(reading)] {
                auto then = reading();
                if (auto* application = QCoreApplication::instance()) {
                    postTo(application, std::move(then));
                }
            }));
        };
    }
    if (!options_.input) options_.input = InputBackend::x;
    // Until the first reading answers (start() asks for it) the record says only what the
    // controller knows.
    state_ = ownRecord(HostState{.screenRecording = true});
    // Read once here into memory; a change written to the settings by other means is not noticed
    // until the next controller.
    for (const auto& id : QSettings().value("DuvoNeverShare").toStringList()) {
        userNeverSharedNow_.push_back(id.toStdString());
    }
}

// The server and the connections are shared objects that can outlive the controller, so their
// callbacks are taken off first. The display is released last, with a message that needs no
// answer.
HostController::~HostController() {
    server_->onConnection = nullptr;
    server_->onStatus = nullptr;
    for (auto& [id, peer] : peers_) {
        peer->connection->onSignal = nullptr;
        peer->connection->onClose = nullptr;
        peer->connection->onOtherVersion = nullptr;
    }
    if (awake_) keepAwake(false);
}

void HostController::start() {
    // Comes before the listener callbacks are set, so the first connection already finds either
    // the viewers or a known failed read.
    load(1, {});
    std::weak_ptr<HostController> weak = weak_from_this();
    server_->onConnection = [weak](std::shared_ptr<SignalConnection> connection) {
        if (auto self = weak.lock()) self->accept(std::move(connection));
    };
    server_->onStatus = [weak](const std::string& text) {
        // Kept because start() on the server may fail without throwing; setSharing() then takes
        // the reason from this text.
        if (auto self = weak.lock()) self->listenerStatus_ = text;
        hostLog(text);
    };
    // The hook is copied into the job, so the pool thread reads the machine without touching the
    // controller. The comparison and the signal happen in the returned function, after the
    // controller is found to be still there.
    options_.readOffMain([weak, read = options_.machineState]() -> std::function<void()> {
        HostState machine = read();
        return [weak, machine = std::move(machine)] {
            auto self = weak.lock();
            if (!self) return;
            const HostState now = self->ownRecord(machine);
            // An unchanged reading ends here: no signal, and nothing sent to the viewers.
            if (now == self->state_) return;
            self->state_ = now;
            emit self->stateChanged();
            self->tellState();
        };
    });
    startWatches();
    pollClipboard();
}

// Loading --------------------------------------------------------------------------------

void HostController::load(int attempt, const std::string& failedBefore) {
    try {
        // Nothing stored counts as a successful read of an empty list, which is what lets the
        // first pairing be saved. A store that throws, or a list that does not parse, goes to the
        // catch below.
        const auto stored = store_->read(Secrets::trustedViewersAccount);
        Json list = stored ? parseJson(textOf(*stored)) : Json::array();
        // Checked whole before any migration writes, so a list that cannot be read is never
        // written back in another shape.
        fromJson<std::vector<TrustedViewer>>(TrustedViewer::sharingClipboard(TrustedViewer::keepingSound(list)));
        // From here save() may write. While this is false it refuses, because writing the empty
        // list in memory would replace pairings that merely could not be read.
        readSucceeded_ = true;
        migrate(list);
        setViewers(fromJson<std::vector<TrustedViewer>>(list));
        if (attempt > 1) {
            hostLog("read the paired viewers at attempt " + std::to_string(attempt));
            // A problem set by something else, such as a failed save, is left standing.
            if (problem_ && problem_->starts_with(readProblem)) setProblem(std::nullopt);
        }
    } catch (const std::exception& error) {
        readSucceeded_ = false;
        const std::string failure = error.what();
        setProblem(readProblem + failure);
        // A keyring still locked at login fails the same way at every try: said once.
        if (failure != failedBefore) hostLog("reading the paired viewers failed: " + failure);
        // Meanwhile a returning viewer is asked to come back, not told it is unknown here.
        const auto delay = std::min(firstReadRetry * (1 << std::min(attempt - 1, 4)), longestReadRetry);
        std::weak_ptr<HostController> weak = weak_from_this();
        options_.clock.after(delay, [weak, attempt, failure] {
            // A read that has succeeded in the meantime makes this try unnecessary. The failure
            // text travels along so that the next attempt can tell a new error from the same one.
            if (auto self = weak.lock(); self && !self->readSucceeded_) self->load(attempt + 1, failure);
        });
    }
}

// Changes the list in place as well as in the store, so load() goes on with the upgraded form.
// Each step swaps in its new list only after the write went through; a failed one leaves both the
// list and the flag alone, and the next start tries again.
void HostController::migrate(Json& stored) {
    QSettings settings;
    const auto count = std::to_string(stored.size());
    const auto write = [&](const Json& list) {
        try {
            store_->write(bytesOf(dumpJson(list)), Secrets::trustedViewersAccount);
            return true;
        } catch (const std::exception&) {
            return false;  // tried again at the next start
        }
    };
    if (!settings.value(soundKeptKey).toBool()) {
        // With no viewers there is nothing to upgrade, but the flag is still set: viewers paired
        // later keep what the person chose and are not altered at the next start.
        if (stored.empty()) {
            settings.setValue(soundKeptKey, true);
        } else if (auto upgraded = TrustedViewer::keepingSound(stored); write(upgraded)) {
            stored = std::move(upgraded);
            settings.setValue(soundKeptKey, true);
            hostLog("paired Macs keep App sound (" + count + ")");
        }
    }
    if (!settings.value(clipboardOnKey).toBool()) {
        auto upgraded = TrustedViewer::sharingClipboard(stored);
        // Returns before the flag is set, so this step stays due.
        if (!stored.empty() && !write(upgraded)) return;
        stored = std::move(upgraded);
        settings.setValue(clipboardOnKey, true);
        if (!stored.empty()) hostLog("paired Macs share the clipboard (" + count + ")");
    }
}

// Saving -----------------------------------------------------------------------------------

bool HostController::save(std::vector<TrustedViewer> list) {
    // Callers build their list from viewers_, which still holds a revoked device while its removal
    // is unstored. Without this line the next save would keep it.
    std::erase_if(list, [&](const TrustedViewer& viewer) { return revoked_.contains(viewer.deviceID); });
    for (auto& viewer : list) {
        if (const auto lowered = lowered_.find(viewer.deviceID); lowered != lowered_.end()) {
            viewer.permissions = lowest(viewer.permissions, lowered->second);
        }
    }
    try {
        if (!readSucceeded_) {
            // Thrown rather than returned so that it takes the same path as a failing store: the
            // problem is shown, the log gets a line and the caller hears false.
            throw std::runtime_error("the stored paired Macs could not be read, so they are kept as they are");
        }
        store_->write(bytesOf(dumpJson(toJson(list))), Secrets::trustedViewersAccount);
    } catch (const std::exception& error) {
        setProblem("Couldn't save the pairing: " + std::string(error.what()));
        hostLog("saving the paired viewers failed: " + std::string(error.what()));
        return false;
    }
    // The stored list now contains these changes. Clearing them after a failed write would bring
    // back a revoked viewer.
    revoked_.clear();
    lowered_.clear();
    setViewers(std::move(list));
    return true;
}

void HostController::seen(const Uuid& deviceID, const std::optional<std::string>& model) {
    // Works on a copy, so a failed save leaves the times in viewers_ as they were.
    auto list = viewers_;
    if (markSeen(list, deviceID, model)) save(std::move(list));
}

// Viewers arriving or leaving together are marked in one save: each save waits for the disk,
// and sixteen of them in a row would hold the main thread while viewers wait to be let in.
void HostController::seenSoon(const Uuid& deviceID) {
    seenWaiting_.push_back(deviceID);
    // The first entry starts the timer and later ones join it: three viewers arriving in one pass
    // of the event loop give three entries, one timer and one save.
    if (seenWaiting_.size() > 1) return;
    std::weak_ptr<HostController> weak = weak_from_this();
    QTimer::singleShot(0, this, [weak] {
        auto self = weak.lock();
        if (!self) return;
        auto list = self->viewers_;
        bool found = false;
        // The waiting list is emptied as it is taken, so the next arrival starts a new timer.
        // markSeen() stands first in the condition: the other way round, one match would skip
        // marking the rest.
        for (const auto& id : std::exchange(self->seenWaiting_, {})) found = markSeen(list, id, std::nullopt) || found;
        if (found) self->save(std::move(list));
    });
}

// A viewer's model is worth a write only when it differs from the stored one, and a viewer
// that keeps reporting new ones gets one write a second: each write waits for the secret
// store on the main thread. What a connection reported and then closed on is not stored.
void HostController::saveModelsSoon() {
    if (modelsDue_) return;
    // Seconds left until a second has passed since the last model save. Saved at 10.0 and now
    // 10.25 leaves 0.75, so the next save comes in 750 ms; zero or less saves at once. A report
    // that arrives during the wait joins the save already due.
    const double wait = modelsSaved_ + modelSaveInterval.count() - options_.clock.now();
    if (wait <= 0) {
        saveModels();
        return;
    }
    modelsDue_ = true;
    std::weak_ptr<HostController> weak = weak_from_this();
    // Rounded up, so the save does not run before the interval is over.
    const auto delay = std::chrono::milliseconds(static_cast<std::int64_t>(std::ceil(wait * 1000)));
    options_.clock.after(delay, [weak] {
        auto self = weak.lock();
        if (!self) return;
        self->modelsDue_ = false;
        self->saveModels();
    });
}

void HostController::saveModels() {
    auto list = viewers_;
    bool changed = false;
    for (const auto& [id, peer] : peers_) {
        if (!peer->viewer || !peer->modelWaiting) continue;
        // Taken out of the peer whether or not it is saved, so one report is handled once.
        const auto model = *std::exchange(peer->modelWaiting, std::nullopt);
        const auto& deviceID = peer->viewer->deviceID;
        const auto stored = std::find_if(list.begin(), list.end(), [&](const auto& v) { return v.deviceID == deviceID; });
        // A device revoked since it reported has no record left, and an unchanged model is not
        // worth a write.
        if (stored == list.end() || stored->model == model) continue;
        changed = markSeen(list, deviceID, model) || changed;
    }
    if (!changed) return;
    // Set before the save and regardless of its result, so a store that keeps failing is also
    // tried at most once per interval.
    modelsSaved_ = options_.clock.now();
    save(std::move(list));
}

// The list that new connections are checked against. It applies the same waiting changes as
// save(), so a revocation or a lowered permission holds for a new connection even while the store
// refuses to take it.
std::vector<TrustedViewer> HostController::effectiveViewers() const {
    std::vector<TrustedViewer> list;
    for (auto viewer : viewers_) {
        if (revoked_.contains(viewer.deviceID)) continue;
        if (const auto lowered = lowered_.find(viewer.deviceID); lowered != lowered_.end()) {
            viewer.permissions = lowest(viewer.permissions, lowered->second);
        }
        list.push_back(std::move(viewer));
    }
    return list;
}

std::vector<HostController::PairedNow> HostController::pairedNow() const {
    std::vector<PairedNow> summary;
    for (const auto& viewer : viewers_) {
        const auto peer = std::find_if(peers_.begin(), peers_.end(), [&](const auto& entry) {
            return entry.second->viewer && entry.second->viewer->deviceID == viewer.deviceID;
        });
        if (peer == peers_.end()) {
            summary.push_back(PairedNow{viewer, false, {}});
            continue;
        }
        // The set sorts the names and folds duplicates: two windows of one application appear as
        // one name.
        std::set<std::string> applications;
        for (const auto& [id, session] : peer->second->sessions) applications.insert(session->window.app);
        summary.push_back(PairedNow{viewer, true, {applications.begin(), applications.end()}});
    }
    return summary;
}

// Sharing ----------------------------------------------------------------------------------

void HostController::setSharing(bool on) {
    if (on == sharing_) return;
    if (on) {
        const auto failed = [&](const std::string& error) {
            setProblem("Sharing couldn't start: " + error);
            hostLog("starting the listener failed: " + error);
        };
        try {
            server_->start(identity_, name_, options_.port, true);
        } catch (const std::exception& error) {
            failed(error.what());
            return;
        }
        // A port that cannot be had leaves the listener idle without throwing; it said why.
        if (!server_->isRunning()) {
            // The listener's own text is shown without its prefix, since the problem adds its own
            // opening. Any other status says nothing about a failure and is replaced by a general
            // sentence.
            constexpr std::string_view prefix = "listener failed: ";
            const auto& said = listenerStatus_;
            failed(said.starts_with(prefix) ? said.substr(prefix.size()) : "the listener did not start");
            return;
        }
        setSharingValue(true);
        setProblem(std::nullopt);
        advertiseModel(1);
        return;
    }
    // Stopped first, so that no new viewer arrives while the present ones are being closed.
    server_->stop();
    std::vector<std::shared_ptr<Peer>> closing;
    // These copies keep the peers and their connections alive after peers_ is cleared below, until
    // the delayed close has run.
    for (const auto& [id, peer] : peers_) closing.push_back(peer);
    // Each viewer hears why its windows end, before its connection does.
    for (const auto& peer : closing) {
        // The map is emptied while the sessions are taken, so closed() finds none to stop a second
        // time. Each session is held by its own timer until it has stopped.
        for (const auto& [id, session] : std::exchange(peer->sessions, {})) {
            peer->connection->send(Signal::Close{id, std::string(SessionEnd::stoppedOnHost)});
            options_.clock.after(0ms, [session = session] { session->stop("sharing turned off"); });
        }
    }
    // The connections end a moment later, so that what was sent before leaves first.
    options_.clock.after(closeDelay, [closing] {
        for (const auto& peer : closing) peer->connection->close("sharing turned off");
    });
    peers_.clear();
    setRequest(std::nullopt);
    // Also lets the display sleep again, through keepAwake(false).
    setConnected({});
    setSharingValue(false);
    hostLog("stopped sharing");
}

// The firmware's answer may not be there at the first look, so a failed read is repeated up to
// modelReads times. The argument is the number of this read, starting at 1.
void HostController::advertiseModel(int read) {
    if (const auto model = options_.model()) {
        server_->advertise(*model);
        if (state_.model != model) {
            state_.model = model;
            emit stateChanged();
        }
        return;
    }
    if (read >= modelReads) return;
    std::weak_ptr<HostController> weak = weak_from_this();
    options_.clock.after(modelReadInterval, [weak, read] {
        if (auto self = weak.lock()) self->advertiseModel(read + 1);
    });
}

void HostController::stopSharing(const Uuid& session) {
    for (const auto& [id, peer] : peers_) {
        const auto found = peer->sessions.find(session);
        if (found == peer->sessions.end()) continue;
        hostLog("session " + found->second->tag() + ": stopped from the menu");
        // The callback is copied before the call, so it outlives the session if ending removes it.
        // Returning straight after matters for the same reason: the iterators may no longer be
        // valid.
        if (auto ended = found->second->onEnded) ended(std::string(SessionEnd::stoppedOnHost));
        return;
    }
}

void HostController::shutdown() {
    // The person's own output comes back before the process goes.
    stopMacSound("Duvo quit");
    std::vector<std::shared_ptr<Peer>> closing;
    for (const auto& [id, peer] : peers_) closing.push_back(peer);
    // Walks a copy, because closing a connection can take its peer out of peers_.
    for (const auto& peer : closing) peer->connection->close("Duvo quit");
    server_->stop();
}

// Turns the stored preference into bits per second: 25 gives 25'000'000. Missing, zero, negative
// and fractional values such as 1.5 give the default. So does not-a-number, which is unequal even
// to its own floor.
std::int64_t HostController::floorCapFrom(const QVariant& stored) {
    // Only a whole number of megabits counts, stored as a number or as its text; a fraction is
    // not a cap.
    const auto megabits = Preferences::number(stored);
    if (!megabits || *megabits != std::floor(*megabits) || *megabits <= 0) return defaultFloorCap;
    // A value too large to be a bit rate in 64 bits is no cap either.
    if (*megabits > static_cast<double>(std::numeric_limits<std::int64_t>::max() / 1'000'000)) return defaultFloorCap;
    return static_cast<std::int64_t>(*megabits) * 1'000'000;
}

std::int64_t HostController::floorCap() {
    // Read once per run: a changed preference takes effect at the next start of the application.
    static const std::int64_t cap = floorCapFrom(QSettings().value(floorCapKey));
    return cap;
}

// Admission --------------------------------------------------------------------------------

void HostController::accept(std::shared_ptr<SignalConnection> connection) {
    // A new pairing may control the keyboard and mouse, nothing more, until the person chooses.
    Permissions defaults;
    defaults.control = true;
    auto peer = std::make_shared<Peer>(nextPeer_++, connection,
                                       HostHandshake(name_, identity_.fingerprint, defaults));
    peer->remote = connection->remote();
    peer->address = addressOf(peer->remote);
    // Listed before the connection starts, so that the deadline watch and the callbacks find it.
    peers_[peer->id] = peer;

    std::weak_ptr<HostController> weakSelf = weak_from_this();
    // The peer owns its connection and the connection owns these callbacks. A strong reference
    // here would form a ring that keeps both alive for good.
    std::weak_ptr<Peer> weakPeer = peer;
    connection->onReady = [weakSelf, weakPeer] {
        auto self = weakSelf.lock();
        auto held = weakPeer.lock();
        if (!self || !held) return;
        held->connection->send(held->handshake.challenge());
        // A viewer answers the challenge at once; a connection that says nothing only holds a place.
        held->firstMessageDue = self->options_.clock.now() + std::chrono::duration<double>(firstMessageLimit).count();
        self->watchDeadlines();
    };
    connection->onOtherVersion = [weakSelf, weakPeer](std::int64_t version) {
        auto self = weakSelf.lock();
        auto held = weakPeer.lock();
        if (self && held) self->otherVersion(*held, version);
    };
    connection->onSignal = [weakSelf, weakPeer](const Signal& signal) {
        auto self = weakSelf.lock();
        auto held = weakPeer.lock();
        if (!self || !held) return;
        held->lastHeard = self->options_.clock.now();
        // Any message counts, even one the handshake then refuses; it meets the five-second limit
        // but not the thirty-second one.
        held->heard = true;
        if (held->viewer) {
            // A revoked viewer stays connected for closeDelay so that it hears why its windows
            // ended. What it sends in that time is dropped.
            if (!held->revoked) self->serve(signal, held);
            return;
        }
        // A returning viewer whose record cannot be read yet is asked to try again later.
        if (!self->readSucceeded_ && signal.is<Signal::Authenticate>()) {
            self->run({HostHandshake::Send{Signal::Refused{Refusal::busy}}, HostHandshake::End{Refusal::busy}}, *held);
            return;
        }
        // Passed as a function so that the limits are consulted, and a place is used up, when the
        // handshake asks and not for each message.
        const HostHandshake::CanPair canPair = [&] { return self->pairingRefusal(*held); };
        self->run(held->handshake.receive(signal, self->effectiveViewers(), canPair), *held);
    };
    connection->onClose = [weakSelf, weakPeer](const std::string& reason) {
        auto self = weakSelf.lock();
        auto held = weakPeer.lock();
        if (self && held) self->closed(held, reason);
    };
    // Set before start(), so the limit also covers a connection that does not get as far as being
    // ready.
    peer->handshakeDue = options_.clock.now() + std::chrono::duration<double>(handshakeLimit).count();
    connection->start();
    watchDeadlines();
}

// Keeps one look waiting, at the earliest deadline of all peers. For a peer accepted at 0 the look
// is set for 30; if it is ready at 1, its first message is due at 6, and a new look at 6 replaces
// the first. That look ends by calling this method again, which sets the next one for 30.
void HostController::watchDeadlines() {
    std::optional<double> earliest;
    for (const auto& [id, peer] : peers_) {
        for (const auto& due : {peer->handshakeDue, peer->firstMessageDue}) {
            if (due && (!earliest || *due < *earliest)) earliest = due;
        }
    }
    // Nothing is due, or a look at least as early is already waiting. Call this after setting a
    // deadline; clearing one needs no call, as the look then finds nothing and moves on.
    if (!earliest || (deadlinesWatchedAt_ && *deadlinesWatchedAt_ <= *earliest)) return;
    deadlinesWatchedAt_ = *earliest;
    const auto delay = std::chrono::milliseconds(
        static_cast<std::int64_t>(std::ceil(std::max(0.0, *earliest - options_.clock.now()) * 1000)));
    options_.clock.after(delay, [weak = weak_from_this(), at = *earliest] {
        auto self = weak.lock();
        // An earlier look, asked for since, has taken this one's place.
        if (!self || self->deadlinesWatchedAt_ != at) return;
        self->deadlinesWatchedAt_.reset();
        // Within a microsecond: the delay was rounded to whole milliseconds.
        const double now = self->options_.clock.now() + 1e-6;
        std::vector<std::pair<std::shared_ptr<Peer>, const char*>> overdue;
        for (const auto& [id, peer] : self->peers_) {
            if (peer->firstMessageDue && *peer->firstMessageDue <= now) {
                peer->firstMessageDue.reset();
                // The deadline is cleared either way, so a peer that has spoken does not bring the
                // watch back to the same moment.
                if (!peer->heard) overdue.emplace_back(peer, "no message within 5 s");
            }
            if (peer->handshakeDue && *peer->handshakeDue <= now) {
                peer->handshakeDue.reset();
                if (!peer->viewer && !peer->handshake.isPairing()) overdue.emplace_back(peer, "no handshake within 30 s");
            }
        }
        // Closing takes a peer out of the list: not while it is walked.
        for (const auto& [peer, reason] : overdue) peer->connection->close(reason);
        self->watchDeadlines();
    });
}

// Decides whether a new pairing may begin, and records the attempt if so. The order matters:
// refusals that need no record come first, and gate_.admit() runs last among the checks, so an
// attempt turned away for its own address does not use up a place shared by all addresses.
std::optional<Refusal> HostController::pairingRefusal(const Peer& peer) {
    // One request is shown at a time; a second viewer is told to come back rather than replacing
    // the first.
    if (request_) return Refusal::busy;
    const double now = options_.clock.now();
    std::erase_if(pairingRest_, [&](const auto& entry) { return entry.second <= now; });
    if (pairingRest_.contains(peer.address)) return Refusal::tooManyAttempts;
    // One address past its own limit is refused before it can take places in the host-wide gate.
    for (auto it = addressAttempts_.begin(); it != addressAttempts_.end();) {
        std::erase_if(it->second, [&](double time) { return now - time > PairingGate::window; });
        // Addresses with no recent attempts are removed so the map does not grow with each one
        // that ever connected. The present address stays, as its entry is used next.
        it = it->second.empty() && it->first != peer.address ? addressAttempts_.erase(it) : std::next(it);
    }
    auto& attempts = addressAttempts_[peer.address];
    const int perAddress = options_.attemptsPerAddress;
    if (attempts.size() >= static_cast<std::size_t>(perAddress)) return Refusal::tooManyAttempts;
    if (!gate_.admit(now)) return Refusal::tooManyAttempts;
    grantWithin(attempts, now, perAddress, PairingGate::window);
    return std::nullopt;
}

// Carries out what the handshake decided, in order. The peer comes by reference, so the caller
// must hold a shared_ptr to it: closing a connection can drop it from peers_ midway.
void HostController::run(HostHandshake::Events events, Peer& peer) {
    // A new pairing is stored before the viewer hears that it is paired: a viewer told so
    // while this Mac forgot it would be refused at its next connection with no reason shown.
    for (const auto& event : events) {
        const auto* paired = event.as<HostHandshake::Paired>();
        if (!paired) continue;
        // Pairing again replaces an earlier revocation or lowering of this device. Left in place,
        // save() would remove or reduce the very record being added.
        revoked_.erase(paired->viewer.deviceID);
        lowered_.erase(paired->viewer.deviceID);
        if (!save(TrustedViewer::adding(paired->viewer, viewers_))) {
            hostLog("pairing with " + paired->viewer.name + " at " + peer.remote + " could not be stored");
            events = {HostHandshake::Send{Signal::Refused{Refusal::unexpected}},
                      HostHandshake::End{Refusal::unexpected}};
        }
        // Needed after the assignment above, which destroys the events this loop is walking. The
        // loop below then works through the refusal and never sees the pairing.
        break;
    }

    for (const auto& event : events) {
        if (const auto* send = event.as<HostHandshake::Send>()) {
            if (const auto* refused = send->signal.as<Signal::Refused>()) {
                peer.connection->send(send->signal, "refused: " + std::string(rawValue(refused->value)));
            } else {
                peer.connection->send(send->signal);
            }
        } else if (const auto* show = event.as<HostHandshake::ShowCode>()) {
            setRequest(Request{peer.id, show->viewer, peer.remote, show->code, peer.handshake.requestModel()});
            hostLog("pairing request from " + show->viewer + " at " + peer.remote);
            std::weak_ptr<HostController> weak = weak_from_this();
            const PeerID id = peer.id;
            options_.clock.after(requestLimit, [weak, id, address = peer.address] {
                auto self = weak.lock();
                // Peer numbers count up and are not handed out again, so this timer cannot decline
                // a later request that took the place of its own.
                if (!self || !self->request_ || self->request_->peer != id) return;
                // Set before declining, so the same address cannot open a new request at once and
                // keep the prompt on screen.
                self->pairingRest_[address] = self->options_.clock.now() + std::chrono::duration<double>(requestLimit).count();
                self->decline();
            });
        } else if (const auto* authenticated = event.as<HostHandshake::Authenticated>()) {
            // From here onSignal passes messages to serve() and the handshake deadline no longer
            // closes the connection.
            peer.viewer = authenticated->viewer;
            server_->authenticated(*peer.connection);
            seenSoon(authenticated->viewer.deviceID);
            auto entries = connected_;
            entries.emplace_back(peer.id, authenticated->viewer.name);
            setConnected(std::move(entries));
            hostLog("authenticated " + authenticated->viewer.name + " at " + peer.remote);
            peer.connection->send(Signal::HostStateMessage{state(peer)});
            testLink(peer);
            watchSilence(peer);
        } else if (const auto* paired = event.as<HostHandshake::Paired>()) {
            peer.viewer = paired->viewer;
            server_->authenticated(*peer.connection);
            auto entries = connected_;
            entries.emplace_back(peer.id, paired->viewer.name);
            setConnected(std::move(entries));
            // Cleared before the success is shown, so the request and the "just paired" name are
            // not up together.
            setRequest(std::nullopt);
            setJustPaired(paired->viewer.name);
            hostLog("paired with " + paired->viewer.name + " at " + peer.remote);
            peer.connection->send(Signal::HostStateMessage{state(peer)});
            testLink(peer);
            watchSilence(peer);
            clearJustPairedLater(paired->viewer.name);
        } else if (const auto* end = event.as<HostHandshake::End>()) {
            if (request_ && request_->peer == peer.id) setRequest(std::nullopt);
            // A decline is already logged by decline(), with the viewer's name. The log key leaves
            // out the port, which changes from one connection to the next, while the line itself
            // shows it.
            if (end->reason != Refusal::declined) {
                const std::string reason(rawValue(end->reason));
                folded_.write("refused " + peer.address + " " + reason, "refused " + peer.remote + ": " + reason);
            }
        }
    }
}

void HostController::clearJustPairedLater(const std::string& name) {
    std::weak_ptr<HostController> weak = weak_from_this();
    options_.clock.after(justPairedShown, [weak, name] {
        auto self = weak.lock();
        // A viewer with another name that paired within the two seconds keeps its own full time.
        if (self && self->justPaired_ == name) self->setJustPaired(std::nullopt);
    });
}

void HostController::confirm(bool control, bool sound, bool clipboard) {
    if (!request_) return;
    const auto peer = peers_.find(request_->peer);
    // The viewer left while the prompt was open; there is nobody to confirm, and closed() clears
    // the request.
    if (peer == peers_.end()) return;
    // The person's choices replace the defaults given to the handshake in accept(). File access is
    // not among them and keeps the value a new Permissions has.
    Permissions chosen;
    chosen.control = control;
    chosen.clipboard = clipboard;
    chosen.audio = sound;
    // Holds the peer for the whole of run(), even if the connection closes and leaves peers_
    // meanwhile.
    const auto held = peer->second;
    run(held->handshake.hostConfirms(chosen), *held);
}

void HostController::decline() {
    if (!request_) return;
    const auto peer = peers_.find(request_->peer);
    if (peer == peers_.end()) {
        setRequest(std::nullopt);
        return;
    }
    hostLog("declined pairing with " + request_->viewer);
    const auto held = peer->second;
    run(held->handshake.hostDeclines(), *held);
}

void HostController::otherVersion(const Peer& peer, std::int64_t version) {
    if (version < 18) {
        hostLog("a Mac at " + peer.remote + " runs an older Duvo (protocol " + std::to_string(version) +
                "): it updates itself");
        return;
    }
    options_.checkForUpdate("a Mac at " + peer.remote + " runs a newer Duvo (protocol " + std::to_string(version) +
                            ", here 17)");
}

void HostController::closed(const std::shared_ptr<Peer>& peer, const std::string& reason) {
    // Removed first, so that whatever runs below no longer counts this peer as connected. The
    // shared_ptr passed in keeps it usable; after setSharing(false) it is already gone from the
    // list and this does nothing.
    peers_.erase(peer->id);
    for (const auto& [id, session] : std::exchange(peer->sessions, {})) {
        options_.clock.after(0ms, [session = session] { session->stop("the viewer disconnected"); });
    }
    if (request_ && request_->peer == peer->id) setRequest(std::nullopt);
    soundClosed(*peer);
    if (peer->viewer) {
        // Leaving is marked too, so the stored time is when the viewer was last here and not just
        // when it arrived.
        seenSoon(peer->viewer->deviceID);
        auto entries = connected_;
        std::erase_if(entries, [&](const auto& entry) { return entry.first == peer->id; });
        setConnected(std::move(entries));
        hostLog(peer->viewer->name + " disconnected: " + reason);
    } else if (!reason.starts_with("refused: ")) {
        // Refusals are logged where they are made; anything else that ends a connection before
        // it authenticated (a broken frame, silence) is said once here.
        folded_.write("ended " + peer->address + " " + reason,
                      "connection from " + peer->remote + " ended before authenticating: " + reason);
    }
}

// Permissions ------------------------------------------------------------------------------

void HostController::setPermission(const Uuid& deviceID, std::optional<bool> control, std::optional<bool> sound,
                                   std::optional<bool> clipboard) {
    auto list = viewers_;
    const auto match = std::find_if(list.begin(), list.end(), [&](const auto& v) { return v.deviceID == deviceID; });
    if (match == list.end()) return;
    if (control) match->permissions.control = *control;
    if (sound) match->permissions.audio = *sound;
    if (clipboard) match->permissions.clipboard = *clipboard;
    // Copied because the list is moved into save() below, after which match no longer points at
    // anything usable.
    const TrustedViewer changed = *match;
    const auto& chosen = changed.permissions;
    // The person's newest choice replaces one that is still waiting to be stored.
    lowered_.erase(deviceID);
    if (save(std::move(list))) {
        hostLog(changed.name + ": keyboard and mouse " + onOff(chosen.control) + ", App sound " + onOff(chosen.audio) +
                ", clipboard " + onOff(chosen.clipboard));
    } else {
        // Held until stored: what was lowered stays lowered for every new connection.
        lowered_[deviceID] = chosen;
        hostLog(changed.name + ": keyboard and mouse " + onOff(chosen.control) + ", App sound " + onOff(chosen.audio) +
                ", clipboard " + onOff(chosen.clipboard) + " for this run only: not stored");
    }
    for (const auto& [id, peer] : peers_) {
        if (!peer->viewer || peer->viewer->deviceID != deviceID) continue;
        peer->viewer = changed;
        peer->connection->send(Signal::HostStateMessage{state(*peer)});
        if (!chosen.audio) soundNotAllowed(*peer);
        // Its key-ups no longer pass: what the viewer holds goes up now, or a Shift it held
        // would stay down for the person here.
        if (!controls(*peer)) {
            for (const auto& [sessionID, session] : peer->sessions) session->releaseInput();
        }
        // The viewer that hears this whole Mac keeps its windows silent.
        if (soundPeer_ != peer->id) restoreWindowSound(*peer);
        // The rows of shared windows show whether the viewer may control them, so those that
        // belong to this peer follow the change.
        auto rows = shared_;
        for (auto& row : rows) {
            if (peer->sessions.contains(row.id)) row.control = controls(*peer);
        }
        setShared(std::move(rows));
    }
}

void HostController::revoke(const Uuid& deviceID) {
    const auto match =
        std::find_if(viewers_.begin(), viewers_.end(), [&](const auto& v) { return v.deviceID == deviceID; });
    if (match == viewers_.end()) return;
    // Copied: a successful save replaces viewers_, and match with it.
    const std::string name = match->name;
    // Refused from now on, whether or not the store takes the change.
    revoked_.insert(deviceID);
    // The list is passed unchanged; save() removes the device because it is now in revoked_. If
    // the store fails, the mark remains and effectiveViewers() leaves the device out.
    if (save(viewers_)) {
        hostLog(name + " revoked here: it must pair again");
    } else {
        hostLog(name + " revoked for this run only: not stored");
    }
    // Collected before anything ends, so that the loop over peers_ is finished when sessions and
    // connections start to go.
    std::vector<std::shared_ptr<Peer>> closing;
    for (const auto& [id, peer] : peers_) {
        if (peer->viewer && peer->viewer->deviceID == deviceID) closing.push_back(peer);
    }
    for (const auto& peer : closing) {
        // Nothing it asks is served any more, and nothing it was opening opens.
        peer->revoked = true;
        peer->opening.clear();
        endSessions(*peer, [](const HostSession&) { return true; });
        soundNotAllowed(*peer);
        std::weak_ptr<Peer> weakPeer = peer;
        options_.clock.after(closeDelay, [weakPeer] {
            if (auto held = weakPeer.lock()) held->connection->close("revoked on this Mac");
        });
    }
}

// Each ends through its own end, as stopping it from the menu does: the viewer hears
// "Sharing was stopped." and the session stops.
void HostController::endSessions(Peer& peer, const std::function<bool(const HostSession&)>& which) {
    // The matching sessions are gathered and held first, because a session's end can remove it
    // from the map that would otherwise be walked.
    std::vector<std::shared_ptr<HostSession>> ending;
    for (const auto& [id, session] : peer.sessions) {
        if (which(*session)) ending.push_back(session);
    }
    for (const auto& session : ending) {
        if (auto ended = session->onEnded) ended(std::string(SessionEnd::stoppedOnHost));
    }
}

// Keeping the display awake --------------------------------------------------------------

// The calls go out without waiting: a screen saver that is slow to answer must not hold up
// the viewers being let in. The answer to Inhibit settles what was asked for meanwhile.
void HostController::keepAwake(bool on) {
    wantAwake_ = on;
    if (inhibiting_) return;
    auto bus = QDBusConnection::sessionBus();
    if (on && !awake_) {
        auto call = QDBusMessage::createMethodCall(screenSaverService, screenSaverPath, screenSaverService, "Inhibit");
        call << QStringLiteral("Duvo") << QString::fromUtf8(awakeReason);
        inhibiting_ = true;
        auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call), this);
        std::weak_ptr<HostController> weak = weak_from_this();
        connect(watcher, &QDBusPendingCallWatcher::finished, this, [weak, watcher] {
            // Done before the check below, so the watcher is freed on each path out.
            watcher->deleteLater();
            auto self = weak.lock();
            if (!self) return;
            // Must come before the call to keepAwake(false) further down, which would otherwise
            // return early and leave the display held.
            self->inhibiting_ = false;
            const QDBusPendingReply<uint> reply = *watcher;
            // A failed call keeps nothing and says nothing; the next change of viewers tries again.
            if (reply.isError()) return;
            self->awake_ = reply.value();
            hostLog("keeping this Mac awake while a Mac is connected");
            if (!self->wantAwake_) self->keepAwake(false);
        });
        return;
    }
    if (!on && awake_) {
        auto call = QDBusMessage::createMethodCall(screenSaverService, screenSaverPath, screenSaverService, "UnInhibit");
        // The service gives out this number for each Inhibit and takes it back to release that
        // one.
        call << *awake_;
        bus.send(call);
        awake_.reset();
        hostLog("no Mac connected: this Mac may sleep and lock again");
    }
}

// Observable fields ------------------------------------------------------------------------

std::vector<std::string> HostController::connected() const {
    std::vector<std::string> names;
    for (const auto& entry : connected_) names.push_back(entry.second);
    return names;
}

// This and the setters below assign before they emit, so a slot that reads the field gets the new
// value, and an equal value emits nothing.
void HostController::setSharingValue(bool value) {
    if (sharing_ == value) return;
    sharing_ = value;
    emit sharingChanged();
}

void HostController::setRequest(std::optional<Request> value) {
    if (request_ == value) return;
    request_ = std::move(value);
    emit requestChanged();
}

void HostController::setJustPaired(std::optional<std::string> value) {
    if (justPaired_ == value) return;
    justPaired_ = std::move(value);
    emit justPairedChanged();
}

void HostController::setViewers(std::vector<TrustedViewer> value) {
    if (viewers_ == value) return;
    viewers_ = std::move(value);
    emit viewersChanged();
}

void HostController::setConnected(std::vector<std::pair<PeerID, std::string>> value) {
    // Compares names, not peer numbers: a viewer replaced by another connection with the same
    // name, in the same place, gives no signal. It is worked out before the new list is moved in.
    const bool changed = connected() != [&] {
        std::vector<std::string> names;
        for (const auto& entry : value) names.push_back(entry.second);
        return names;
    }();
    connected_ = std::move(value);
    if (changed) emit connectedChanged();
    // Called even when the names are unchanged, which gives a failed request to stay awake another
    // try.
    keepAwake(!connected_.empty());
}

void HostController::setProblem(std::optional<std::string> value) {
    if (problem_ == value) return;
    problem_ = std::move(value);
    emit problemChanged();
}

QVariant HostController::requestVariant() const {
    // An invalid QVariant stands for none here and in the two similar getters below, so it can be
    // told from a value that is present but empty.
    return request_ ? QVariant::fromValue(*request_) : QVariant();
}

QVariant HostController::justPairedVariant() const {
    return justPaired_ ? QVariant(QString::fromStdString(*justPaired_)) : QVariant();
}

QVariant HostController::viewersVariant() const { return QVariant::fromValue(viewers_); }

QStringList HostController::connectedList() const {
    QStringList names;
    for (const auto& entry : connected_) names.push_back(QString::fromStdString(entry.second));
    return names;
}

QVariant HostController::stateVariant() const { return QVariant::fromValue(state_); }

QVariant HostController::problemVariant() const {
    return problem_ ? QVariant(QString::fromStdString(*problem_)) : QVariant();
}

}  // namespace duvo
