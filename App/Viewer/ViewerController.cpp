/*
 * Keeps the paired hosts, the state of each Mac and the presence worked out from state, link and
 * earlier findings. make() builds the controller, then loads the stored hosts and the dock's
 * applications and listens to discovery. Hosts are read from and written to the secret store, and
 * a failed read blocks later writes. Changes of the Mac list run followPresence before they are
 * announced; it compares each presence with the one last shown and tells a host's windows when it
 * goes offline. The other observed fields share one helper that signals only real changes.
 */
#include "App/Viewer/ViewerController.h"
#include "App/Viewer/ViewerLog.h"

#include "App/Shell/Pasteboard.h"
#include "DuvoKit/Core/Json.h"
#include "DuvoPlatform/Secrets/Secrets.h"
#include "DuvoPlatform/Support/EventLog.h"
#include "DuvoPlatform/Updates/Updates.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QSettings>
#include <QUrl>

#include <algorithm>
#include <fstream>

namespace duvo {
namespace {

std::string textOf(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

// The machine's model name as the firmware reports it; none when it cannot be read.
std::optional<std::string> firmwareModel() {
    // Linux gives the DMI product name here as one line. A machine without DMI has no such file;
    // getline then fails and the result is none.
    std::ifstream in("/sys/class/dmi/id/product_name");
    std::string model;
    if (!std::getline(in, model) || model.empty()) return std::nullopt;
    return model;
}

// A stored dictionary preference; one of another shape, or with a value of another type, is absent.
template <class Value>
std::map<std::string, Value> dictionaryPreference(const char* key) {
    std::map<std::string, Value> read;
    const QVariant stored = QSettings().value(key);
    if (stored.typeId() != QMetaType::QVariantMap) return read;
    const auto map = stored.toMap();
    for (auto it = map.begin(); it != map.end(); ++it) {
        if constexpr (std::is_same_v<Value, std::string>) {
            // One value of a wrong type drops the whole dictionary, including the entries already
            // read, not just that entry.
            if (it.value().typeId() != QMetaType::QString) return {};
            read[it.key().toStdString()] = it.value().toString().toStdString();
        } else {
            bool number = false;
            const int value = it.value().toInt(&number);
            // toInt also turns the string "50" into 50, so a string is refused by its type even
            // when the conversion succeeded.
            if (!number || it.value().typeId() == QMetaType::QString) return {};
            read[it.key().toStdString()] = value;
        }
    }
    return read;
}

}  // namespace

std::shared_ptr<ViewerController> ViewerController::make(std::shared_ptr<SecretStore> store, std::string name,
                                                         Uuid deviceID, std::string ownCertificate, Options options) {
    auto controller = std::shared_ptr<ViewerController>(new ViewerController(
        std::move(store), std::move(name), deviceID, std::move(ownCertificate), std::move(options)));
    // This has to wait until the shared_ptr exists: inside the constructor weak_from_this() would
    // be empty, and the discovery callback would never reach the controller.
    controller->start();
    return controller;
}

std::shared_ptr<ViewerController> ViewerController::make(std::shared_ptr<SecretStore> store, std::string name,
                                                         Uuid deviceID, std::string ownCertificate) {
    return make(std::move(store), std::move(name), deviceID, std::move(ownCertificate), Options{});
}

ViewerController::ViewerController(std::shared_ptr<SecretStore> store, std::string name, Uuid deviceID,
                                   std::string ownCertificate, Options options)
    : store_(std::move(store)), name_(std::move(name)), deviceID_(deviceID),
      ownCertificate_(std::move(ownCertificate)), options_(std::move(options)), discovery_(Discovery::make()) {
    // From here on, options the caller filled in stay as they are; each empty one gets the
    // machine's own implementation, so the functions can be called later without a check.
    if (!options_.model) options_.model = firmwareModel;
    if (!options_.checkForUpdate) {
        options_.checkForUpdate = [](const std::string& reason) { Updates::shared()->checkNow(reason); };
    }
    if (!options_.ownService) options_.ownService = [] { return std::optional<std::string>(); };
    if (!options_.writeClipboard) options_.writeClipboard = Pasteboard::write;
    if (!options_.clipboardCount) options_.clipboardCount = Pasteboard::changeCount;
    if (!options_.readClipboard) options_.readClipboard = Pasteboard::read;
    if (!options_.openURL) {
        options_.openURL = [](const std::string& url) { return QDesktopServices::openUrl(QUrl(QString::fromStdString(url))); };
    }
    if (!options_.makeAudioLink) options_.makeAudioLink = ViewerAudioLink::make;
    if (!options_.makeMicrophone) options_.makeMicrophone = ViewerMicrophone::make;
    if (!options_.inputs) options_.inputs = AudioDevices::inputs;
    if (!options_.defaultInput) options_.defaultInput = AudioDevices::defaultInput;
    // An empty list counts as not given and is replaced by the process's arguments, which Qt can
    // only tell once the application object exists.
    if (options_.arguments.empty() && QCoreApplication::instance()) {
        for (const auto& argument : QCoreApplication::arguments()) options_.arguments.push_back(argument.toStdString());
    }
    // Assigned directly rather than through the setters: nobody can be connected to the signals
    // during construction.
    microphoneChoices_ = dictionaryPreference<std::string>("DuvoMicrophones");
    macSounds_ = dictionaryPreference<int>("DuvoMacSounds");
}

ViewerController::~ViewerController() {
    // Links are handed out as shared pointers and may outlive the controller, so the callbacks are
    // cleared to keep a late event from calling out through them.
    discovery_->onChange = nullptr;
    for (auto& [id, link] : links_) {
        link->connection->onSignal = nullptr;
        link->connection->onClose = nullptr;
        link->connection->onOtherVersion = nullptr;
    }
}

void ViewerController::start() {
    // The stored hosts are loaded before the discovery callback is set, so the first list it
    // brings already meets the known pairings.
    load();
    dockApps_ = AppDock::all();
    dockPinned_ = AppDock::pinnedIDs();
    // The callback holds a weak pointer: a strong one would make the controller keep itself alive
    // through its own discovery.
    std::weak_ptr<ViewerController> weak = weak_from_this();
    discovery_->onChange = [weak](const std::vector<Discovery::Nearby>& list) {
        if (auto self = weak.lock()) self->update(list);
    };
}

void ViewerController::load() {
    try {
        const auto stored = store_->read(Secrets::trustedHostsAccount);
        // No stored entry is a successful read of an empty list, so a first pairing can be saved.
        // Unreadable or malformed data throws instead, leaves hosts_ as it was and makes save()
        // refuse.
        setHosts(stored ? fromJson<std::vector<TrustedHost>>(parseJson(textOf(*stored))) : std::vector<TrustedHost>{});
        readSucceeded_ = true;
    } catch (const std::exception& error) {
        readSucceeded_ = false;
        setProblem("Couldn't read the paired Macs: " + std::string(error.what()));
        viewerLog("reading the paired hosts failed: " + std::string(error.what()));
    }
}

bool ViewerController::save(std::vector<TrustedHost> list) {
    try {
        if (!readSucceeded_) {
            // Writing now would replace stored pairings that were never read. The throw lands in
            // the catch below, so this refusal is shown and logged like a failed write, and the
            // caller gets false.
            throw std::runtime_error("the stored paired Macs could not be read, so they are kept as they are");
        }
        const auto text = dumpJson(toJson(list));
        store_->write(Bytes(text.begin(), text.end()), Secrets::trustedHostsAccount);
    } catch (const std::exception& error) {
        setProblem("Couldn't save the pairing: " + std::string(error.what()));
        viewerLog("saving the paired hosts failed: " + std::string(error.what()));
        return false;
    }
    // Published only after the write succeeded, so hosts_ does not show a pairing that the store
    // refused.
    setHosts(std::move(list));
    return true;
}

// State --------------------------------------------------------------------------------------

Mac* ViewerController::mac(const std::string& id) {
    // The pointer leads into the macs_ vector: use it at once, since adding to or replacing the
    // list can leave it dangling. Null means the id is not listed.
    const auto found = std::find_if(macs_.begin(), macs_.end(), [&](const Mac& m) { return m.id == id; });
    return found == macs_.end() ? nullptr : &*found;
}

const Mac* ViewerController::mac(const std::string& id) const {
    const auto found = std::find_if(macs_.begin(), macs_.end(), [&](const Mac& m) { return m.id == id; });
    return found == macs_.end() ? nullptr : &*found;
}

// Updates a listed Mac or adds a new one. The name counts only for a new Mac, with the id standing
// in when there is none; a listed one keeps its name. Unlike setMacs, this signals even when the
// state is the same.
void ViewerController::setState(const std::string& id, Mac::State state, const std::optional<std::string>& name) {
    if (auto* known = mac(id)) {
        known->state = std::move(state);
    } else {
        macs_.push_back(Mac{id, name.value_or(id), std::move(state), std::nullopt});
    }
    // Runs before the signal, so whoever reads a presence on macsChanged gets the current one.
    followPresence();
    emit macsChanged();
}

void ViewerController::setMacs(std::vector<Mac> value) {
    if (macs_ == value) return;
    macs_ = std::move(value);
    followPresence();
    emit macsChanged();
}

// Presence ---------------------------------------------------------------------------------------

ViewerController::Presence ViewerController::presence(const Mac* mac, bool answering, bool foundOffline) {
    // The order decides: an offline finding outweighs whatever the state says. A connected Mac
    // whose link is not answering is only connecting, and a state not named here counts as
    // offline.
    if (foundOffline || !mac) return Presence::offline;
    if (mac->state.is<Mac::Connected>()) return answering ? Presence::online : Presence::connecting;
    if (mac->state.is<Mac::Pairing>() || mac->state.is<Mac::Checking>()) return Presence::connecting;
    return Presence::offline;
}

ViewerController::Presence ViewerController::presence(const std::string& id) const {
    // Without a link there is nothing that could be silent, so the Mac counts as answering and its
    // state alone decides.
    const auto held = link(id);
    return presence(mac(id), !held || held->responding, foundOffline_.contains(id));
}

// Brings presences_ and foundOffline_ up to date for every host, then tells the windows of those
// that have just gone offline. It emits nothing itself; the callers signal afterwards.
void ViewerController::followPresence() {
    std::set<std::string> ids;
    for (const auto& known : macs_) ids.insert(known.id);
    // Hosts shown last time are included, so a Mac that has left the list is visited once more and
    // its windows still hear of it.
    for (const auto& [id, shown] : presences_) ids.insert(id);
    for (const auto& id : ids) {
        const auto held = link(id);
        // What the link says by itself: answering clears an earlier finding, a failed or
        // refused link (or a Mac no longer listed) is one.
        const auto found = presence(mac(id), !held || held->responding, false);
        // Connecting neither adds nor clears a finding. A host found offline that is being checked
        // again gives connecting here, yet presence(id) below still says offline; only once it is
        // connected and answering is the finding erased and the host shown online.
        if (found == Presence::online) foundOffline_.erase(id);
        if (found == Presence::offline) foundOffline_.insert(id);
        const auto now = presence(id);
        const auto was = presences_.find(id);
        // Compared before presences_ is overwritten below. A host seen for the first time counts
        // as changed, so one that starts offline also reaches its windows.
        const bool changed = was == presences_.end() || was->second != now;
        if (mac(id)) {
            presences_[id] = now;
        } else {
            presences_.erase(id);
        }
        // Only the step into offline goes further: a host that stays offline does not tell its
        // windows again on each pass.
        if (!changed || now != Presence::offline) continue;
        // The windows are gathered before any is told, so the loops over sessions and detached_
        // stay valid even if offline() changes those maps, and the shared pointers keep each
        // session alive meanwhile.
        std::vector<std::shared_ptr<LinkSession>> windows;
        if (held) {
            for (const auto& [session, open] : held->sessions) windows.push_back(open);
        }
        for (const auto& [session, kept] : detached_) {
            // Detached sessions are kept for all hosts together, so they are filtered by host, and
            // those that cannot be restored are left out.
            if (kept.host == id && kept.session->restorable) windows.push_back(kept.session);
        }
        for (const auto& window : windows) {
            if (window->hasWindow()) window->offline();
        }
    }
}

void ViewerController::windowOffline(const std::string& host) {
    // A window lost on its own while its host answers (its media is being asked for again)
    // says nothing about the host.
    if (presence(host) == Presence::online) return;
    // The finding turns a host that is merely connecting into an offline one, so followPresence
    // tells its other windows too. The list itself is unchanged, which is why macsChanged is sent
    // here.
    foundOffline_.insert(host);
    followPresence();
    emit macsChanged();
}

// Gives a shared pointer of its own, so the link stays alive while the caller uses it even if it
// leaves links_ meanwhile; null when the host has none.
std::shared_ptr<HostLink> ViewerController::link(const std::string& id) const {
    const auto found = links_.find(id);
    return found == links_.end() ? nullptr : found->second;
}

std::optional<int> ViewerController::failures(const std::string& id) const {
    const auto found = failures_.find(id);
    return found == failures_.end() ? std::nullopt : std::optional<int>(found->second);
}

// Observable fields ----------------------------------------------------------------------------

namespace {

// The field is written before the signal goes out, so a slot that reads it back sees the new
// value. An equal value changes nothing and stays silent, which also ends loops where a slot sets
// the same value again.
template <class Value, class Signal>
void assign(ViewerController* owner, Value& field, Value value, Signal changed) {
    if (field == value) return;
    field = std::move(value);
    emit(owner->*changed)();
}

}  // namespace

void ViewerController::setHosts(std::vector<TrustedHost> value) {
    assign(this, hosts_, std::move(value), &ViewerController::hostsChanged);
}

void ViewerController::setProblem(std::optional<std::string> value) {
    assign(this, problem_, std::move(value), &ViewerController::problemChanged);
}

void ViewerController::setMacSounds(std::map<std::string, int> value) {
    assign(this, macSounds_, std::move(value), &ViewerController::macSoundsChanged);
}

void ViewerController::setMicrophoneChoices(std::map<std::string, std::string> value) {
    assign(this, microphoneChoices_, std::move(value), &ViewerController::microphoneChoicesChanged);
}

// Like the other map setters, this replaces the whole map: to change one host's entry, hand in an
// edited copy that still holds the others, or their entries are lost.
void ViewerController::setWindowLists(std::map<std::string, std::vector<WindowInfo>> value) {
    assign(this, windowLists_, std::move(value), &ViewerController::windowListsChanged);
}

void ViewerController::setAppLists(std::map<std::string, std::vector<AppInfo>> value) {
    assign(this, appLists_, std::move(value), &ViewerController::appListsChanged);
}

void ViewerController::setHostStates(std::map<std::string, HostState> value) {
    assign(this, hostStates_, std::move(value), &ViewerController::hostStatesChanged);
}

void ViewerController::setOpenWindows(std::map<std::string, std::set<std::uint32_t>> value) {
    assign(this, openWindows_, std::move(value), &ViewerController::openWindowsChanged);
}

// The variants carry a copy of the C++ container as it is, so a reader has to take it out as the
// same type.
QVariant ViewerController::macsVariant() const { return QVariant::fromValue(macs_); }
QVariant ViewerController::hostsVariant() const { return QVariant::fromValue(hosts_); }
QVariant ViewerController::problemVariant() const {
    // The text becomes a QString, which QML can show directly; without a problem the variant is
    // invalid and reads as undefined there.
    return problem_ ? QVariant(QString::fromStdString(*problem_)) : QVariant();
}
QVariant ViewerController::windowListsVariant() const { return QVariant::fromValue(windowLists_); }
QVariant ViewerController::appListsVariant() const { return QVariant::fromValue(appLists_); }
QVariant ViewerController::hostStatesVariant() const { return QVariant::fromValue(hostStates_); }
QVariant ViewerController::microphoneChoicesVariant() const { return QVariant::fromValue(microphoneChoices_); }
QVariant ViewerController::macSoundsVariant() const { return QVariant::fromValue(macSounds_); }
QVariant ViewerController::openWindowsVariant() const { return QVariant::fromValue(openWindows_); }

}  // namespace duvo
