/*
 * Keeps the Sharing pane's model and the host controller in step, in both directions. A press in
 * the pane runs a model callback, which looks the host up and calls it; the host's change signals
 * then schedule one copy of its whole state back into the model. The callbacks are wired at
 * construction, while the copying begins with start. The host is held weakly, so once it is gone
 * presses do nothing to it and the model keeps its last values.
 */
#include "App/Settings/SettingsBridge.h"

#include "DuvoPlatform/Support/EventLog.h"

#include <QPointer>
#include <QSettings>
#include <QTimer>

#include <algorithm>
#include <set>

namespace duvo {

namespace {

// Choices already stored under this key would go unread if it were renamed.
constexpr const char* shareKey = "ShareThisMac";

// The rows carry the pairing's id; the host controller changes a pairing by its viewer's device.
std::optional<Uuid> deviceOf(const HostController& host, const Uuid& id) {
    // Empty when the pairing has gone since the row was drawn; the press is then dropped.
    for (const auto& viewer : host.viewers()) {
        if (viewer.id == id) return viewer.deviceID;
    }
    return std::nullopt;
}

}  // namespace

SettingsBridge::SettingsBridge(std::weak_ptr<HostController> host, std::string name, Options options, QObject* parent)
    : QObject(parent), host_(std::move(host)), name_(std::move(name)), options_(std::move(options)) {
    wire();
}

SettingsBridge::SettingsBridge(std::weak_ptr<HostController> host, std::string name, QObject* parent)
    : SettingsBridge(std::move(host), std::move(name), Options{}, parent) {}

SettingsBridge::~SettingsBridge() = default;

void SettingsBridge::wire() {
    // Turns null when the bridge is destroyed. Callbacks handed to the host or to the
    // accessibility step can run after that, so they test it before touching a member.
    const QPointer<SettingsBridge> self(this);
    // The host is locked for the length of one call only, so a callback never keeps it alive
    // between presses.
    const auto withHost = [self](auto&& call) {
        if (!self) return;
        if (const auto host = self->host_.lock()) call(*host);
    };
    model_.onShare = [withHost](bool on) {
        // Kept even without a host controller: the next start shares as the person last chose.
        QSettings().setValue(shareKey, on);
        withHost([&](HostController& host) { host.setSharing(on); });
    };
    // The device is looked up at the press, not when the row is built, so it comes from the host's
    // current list of viewers.
    const auto withDevice = [withHost](const Uuid& id, auto&& call) {
        withHost([&](HostController& host) {
            if (const auto device = deviceOf(host, id)) call(host, *device);
        });
    };
    model_.onControl = [withDevice](const Uuid& id, bool on) {
        // Only the pressed permission carries a value. The other two go in as nullopt, so that the
        // row's possibly outdated copies of them are not sent along.
        withDevice(id, [&](HostController& host, const Uuid& device) { host.setPermission(device, on, std::nullopt, std::nullopt); });
    };
    model_.onSound = [withDevice](const Uuid& id, bool on) {
        withDevice(id, [&](HostController& host, const Uuid& device) { host.setPermission(device, std::nullopt, on, std::nullopt); });
    };
    model_.onClipboard = [withDevice](const Uuid& id, bool on) {
        withDevice(id, [&](HostController& host, const Uuid& device) { host.setPermission(device, std::nullopt, std::nullopt, on); });
    };
    model_.onRevoke = [withDevice](const Uuid& id) {
        withDevice(id, [](HostController& host, const Uuid& device) { host.revoke(device); });
    };
    model_.onAddApp = [self] {
        if (self) self->chooseApp();
    };
    // Choosing and removing are the same host call with true or false. Neither edits the model's
    // list here: the row appears or goes with the next copy of the host's state.
    model_.onChoose = [withHost](const std::string& bundleID) {
        withHost([&](HostController& host) { host.neverShare(bundleID, true); });
    };
    model_.onRemoveApp = [withHost](const std::string& bundleID) {
        withHost([&](HostController& host) { host.neverShare(bundleID, false); });
    };
    model_.onInstallMicrophone = [self] {
        if (self) self->runMicrophone(false);
    };
    model_.onRemoveMicrophone = [self] {
        if (self) self->runMicrophone(true);
    };
    // The X server shows every window to a client that asks: there is nothing to allow.
    model_.onOpenScreenRecording = [] { EventLog::write("app", "Screen Recording needs no permission here"); };
    model_.onOpenAccessibility = [self] {
        if (!self) return;
        self->options_.enableAccessibility([self](const std::string& failure) {
            EventLog::write("app", failure.empty() ? "accessibility turned on"
                                                   : "accessibility couldn't be turned on: " + failure);
            // The host's state watch reads the switch again; the pane follows its next reading.
            if (self) self->schedule();
        });
    };
}

void SettingsBridge::start() {
    // The first copy is made directly, so the model is filled when start returns, without waiting
    // for the event loop. With the host already gone nothing is copied or connected.
    update();
    if (const auto host = host_.lock()) {
        // All the signals lead to the same full copy, so no signal needs its own way into the
        // model. A host value newly shown in the pane needs its change signal in this list, or the
        // pane learns of it only when another one fires.
        for (const auto signal : {&HostController::viewersChanged, &HostController::connectedChanged,
                                  &HostController::sharedChanged, &HostController::sharingChanged,
                                  &HostController::stateChanged, &HostController::userNeverSharedNowChanged,
                                  &HostController::microphoneChanged})
            connect(host.get(), signal, this, &SettingsBridge::schedule);
    }
}

void SettingsBridge::schedule() {
    // Three signals in one pass of the event loop start one timer: the first sets the flag and the
    // other two return here.
    if (scheduled_) return;
    scheduled_ = true;
    // The copy reads the host when it runs, so one copy covers a burst of changes.
    QTimer::singleShot(0, this, [this] {
        // Cleared before the copy, so that a change signalled while the copy runs schedules
        // another one instead of being lost.
        scheduled_ = false;
        update();
    });
}

void SettingsBridge::update() {
    const auto host = host_.lock();
    // Returning before the first setter means the model is told that sharing is available only
    // once a host has been there.
    if (!host) return;
    model_.setShareAvailable(true);
    model_.setShareThisMac(host->sharing());
    model_.setVisibleAs(name_);
    model_.setScreenRecording(host->state().screenRecording);
    model_.setAccessibility(host->state().accessibility);
    model_.setPort(HostController::defaultPort);
    model_.setOpenNow(std::int64_t(host->shared().size()));
    model_.setMicrophoneProblem(host->microphoneProblem());
    model_.setMicrophone(microphoneRow(host->microphoneStatus(), host->microphoneBusy()));
    // Stays empty when the driver can be installed from here; otherwise it carries the reason the
    // pane shows.
    std::optional<std::string> unavailable;
    if (!host->microphoneInstallable()) unavailable = MicrophoneInstaller::fromThePackage;
    model_.setMicrophoneUnavailable(std::move(unavailable));
    std::vector<PairedMac> rows;
    for (const auto& row : host->pairedNow()) rows.push_back(paired(row));
    model_.setPaired(std::move(rows));
    std::vector<NeverShareApp> apps;
    const auto& ids = host->userNeverSharedNow();
    // With an empty list the desktop entries are not needed, and the slow scan is put off until a
    // name has to be found.
    if (!ids.empty()) {
        const auto& known = entries();
        for (const auto& id : ids) apps.push_back({id, appName(id, known)});
    }
    model_.setNeverShare(std::move(apps));
}

const std::vector<DesktopEntry>& SettingsBridge::entries() {
    // Scanned once and then kept; chooseApp is the only other place that replaces the list.
    if (!entries_) entries_ = options_.entries();
    return *entries_;
}

PairedMac SettingsBridge::paired(const HostController::PairedNow& row) {
    const auto& viewer = row.viewer;
    return PairedMac{viewer.id,
                     viewer.name,
                     viewer.model,
                     row.connected,
                     row.viewing,
                     viewer.lastSeen,
                     viewer.permissions.control,
                     viewer.permissions.audio,
                     viewer.permissions.clipboard};
}

std::string SettingsBridge::appName(const std::string& bundleID, const std::vector<DesktopEntry>& entries) {
    const auto entry =
        std::find_if(entries.begin(), entries.end(), [&](const DesktopEntry& candidate) { return candidate.id == bundleID; });
    // An application that is no longer installed still gets a row, under its id, so it can be
    // taken off the list.
    if (entry == entries.end() || entry->name.empty()) return bundleID;
    std::string name = entry->name;
    // Only an ending: "Foo.application" keeps every letter.
    constexpr std::string_view suffix = ".app";
    // "Foo.app" has 7 characters against the suffix's 4 and becomes "Foo". A name that is just
    // ".app" is left whole, since cutting it would leave an empty row.
    if (name.size() > suffix.size() && name.ends_with(suffix)) name.resize(name.size() - suffix.size());
    return name;
}

MicrophoneRow SettingsBridge::microphoneRow(MicrophoneInstall::Status status, bool busy) {
    // A run under way wins over the status, which may be about to change.
    if (busy) return MicrophoneRow::working;
    switch (status) {
    case MicrophoneInstall::Status::notInstalled:
        return MicrophoneRow::notInstalled;
    case MicrophoneInstall::Status::installed:
        return MicrophoneRow::installed;
    case MicrophoneInstall::Status::outdated:
        return MicrophoneRow::outdated;
    }
    return MicrophoneRow::notInstalled;
}

std::vector<NeverShareApp> SettingsBridge::choices(const std::vector<DesktopEntry>& entries) {
    std::vector<NeverShareApp> offered;
    std::set<std::string> seen;
    for (const auto& entry : entries) {
        if (entry.hidden || entry.noDisplay || entry.name.empty()) continue;
        // Insert reports false for an id already offered, so the first entry that passes the
        // filter above keeps the id.
        if (!seen.insert(entry.id).second) continue;
        offered.push_back({entry.id, appName(entry.id, entries)});
    }
    // Names that differ only in case compare equal, and the stable sort leaves them in the order
    // of the scan. The comparison goes through QString so that letters outside ASCII are folded
    // too.
    std::stable_sort(offered.begin(), offered.end(), [](const NeverShareApp& a, const NeverShareApp& b) {
        return QString::fromStdString(a.name).compare(QString::fromStdString(b.name), Qt::CaseInsensitive) < 0;
    });
    return offered;
}

void SettingsBridge::chooseApp() {
    // Read afresh: the person may have installed the application since the pane opened.
    entries_ = options_.entries();
    // Nothing waits for the answer here: the pane shows the choices and the pick comes back
    // through onChoose. The fresh scan also names the rows of later copies.
    model_.setChoices(choices(*entries_));
}

void SettingsBridge::runMicrophone(bool remove) {
    const auto host = host_.lock();
    if (!host) return;
    const QPointer<SettingsBridge> self(this);
    // A press while a run goes on (here or for a viewer's request) is answered busy by the
    // controller: one password prompt at a time.
    host->runMicrophone(remove, [self](const HostController::MicrophoneRun& run) {
        // A busy answer means that this press started nothing, so it must not announce an end.
        // Otherwise the outcome is copied first, because listeners of microphoneFinished read it
        // from the model.
        if (!self || run.busy) return;
        self->update();
        emit self->microphoneFinished();
    });
    // Copies the controller's state right after the request, so the row can show the run without
    // waiting for a signal.
    update();
}


}  // namespace duvo
