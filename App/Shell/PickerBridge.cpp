/*
 * Keeps the picker's model in step with the viewer and host controllers and carries the picker's
 * actions back to them. Controller signals arrive through schedule(), which gathers them into one
 * update(); that reads the controllers afresh, builds the list of Macs through viewerState() and
 * macs(), and sets the result on the model. In the other direction, bindCallbacks() gives the
 * model callbacks that forward to a controller, to the shell or to the bridge itself. No
 * controller signal is connected until start() has run. The controllers are held weakly, so the
 * code locks them before use and copes with one that is gone.
 */
#include "App/Shell/PickerBridge.h"

#include "App/Host/HostController.h"
#include "App/Shell/CommandLine.h"
#include "App/Viewer/HostLink.h"
#include "App/Viewer/Theme.h"
#include "App/Viewer/ViewerController.h"
#include "DuvoKit/Core/Characters.h"
#include "DuvoKit/Pairing/MacAccent.h"
#include "DuvoPlatform/Link/SignalConnection.h"
#include "DuvoPlatform/Support/DesktopSession.h"
#include "DuvoPlatform/Support/EventLog.h"
#include "DuvoPlatform/Support/HandOff.h"
#include "App/Shell/Wiring.h"
#include "App/Shell/detail/ForgetAnswer.h"
#include "App/Viewer/AppIcons.h"

#include <QCoreApplication>
#include <QPointer>
#include <QSettings>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QThreadPool>
#include <QTimer>

#include <cmath>

namespace duvo {
namespace {

using ui::PickerMac;

void log(const std::string& message) { EventLog::write("viewer", message); }

// Changes none of the characters, so it suits ids and bundle identifiers, which the model hands
// back in its callbacks as lookup keys. The result of shown() is for display and cannot serve as a
// key.
QString text(const std::string& value) { return QString::fromStdString(value); }

// A name or title the other machine chose, as it may be drawn among our own words.
QString shown(const std::string& value) { return text(Characters::isolatedLine(value)); }
// An absent value stays absent instead of becoming an empty line.
std::optional<QString> shown(const std::optional<std::string>& value) {
    return value ? std::optional<QString>(shown(*value)) : std::nullopt;
}

// Keeps none apart from empty: when there is no problem, update() passes none through here and the
// model gets none, not a blank text.
std::optional<QString> text(const std::optional<std::string>& value) {
    return value ? std::optional<QString>(text(*value)) : std::nullopt;
}

// Gives a pointer into the map, or null for an unknown key, and does not insert an entry as
// operator[] would. The pointer is good only while the map and that entry live, so it must not be
// taken from a temporary map.
template <class Map>
const typename Map::mapped_type* find(const Map& map, const std::string& key) {
    const auto found = map.find(key);
    return found == map.end() ? nullptr : &found->second;
}

}  // namespace

// Takes shared pointers but stores weak ones, so the bridge does not keep either controller alive.
PickerBridge::PickerBridge(std::shared_ptr<HostController> host, std::shared_ptr<ViewerController> viewer, Shell shell,
                           QObject* parent)
    : QObject(parent), host_(host), viewer_(viewer), shell_(std::move(shell)) {
    // Must come before model_.unwired() is asked below, or the callbacks bound here would be
    // counted as missing.
    bindCallbacks();
    unwired_ = shell_.missing();
    // The prefix tells the two sources apart: a missing shell member is listed as "quit", a
    // missing model callback as "model." and its name.
    for (auto& name : model_.unwired()) unwired_.push_back("model." + name);
    Wiring::require("picker", unwired_);
    // The views follow the application's one theme.
    Theme& theme = Theme::shared();
    // The present values are set by hand because the connections below report later changes only.
    look_.setDark(theme.dark());
    look_.setReduceMotion(theme.reduceMotion());
    connect(&theme, &Theme::darkChanged, this, [this] { look_.setDark(Theme::shared().dark()); });
    connect(&theme, &Theme::reduceMotionChanged, this, [this] { look_.setReduceMotion(Theme::shared().reduceMotion()); });
}

// Lists the members left empty, in the order checked: with just `quit` and `inputs` unset it gives
// "quit", "inputs". A member added to Shell has to be added here by hand to be noticed.
std::vector<std::string> PickerBridge::Shell::missing() const {
    std::vector<std::string> names;
    // Generic, because the members have different function signatures; all it needs is the test
    // for being set.
    const auto check = [&](const auto& member, const char* name) {
        if (!member) names.emplace_back(name);
    };
    check(showAddMac, "showAddMac");
    check(showPicker, "showPicker");
    check(showSettings, "showSettings");
    check(showAbout, "showAbout");
    check(quit, "quit");
    check(updateWaiting, "updateWaiting");
    check(installUpdate, "installUpdate");
    check(problem, "problem");
    check(inputs, "inputs");
    return names;
}

// Safe to repeat: a later call only updates. The connections are made once, since a second round
// would run every slot twice for each signal.
void PickerBridge::start() {
    if (!started_) {
        connectSignals();
        if (auto viewer = viewer_.lock()) {
            // The viewer may outlive the bridge, and then this callback does nothing.
            const QPointer<PickerBridge> bridge(this);
            viewer->onShowWindows = [bridge](const std::string& mac, const std::string& app) {
                if (bridge) bridge->showWindows(mac, app);
            };
        }
        readInputs();
    }
    started_ = true;
    // Called directly rather than through schedule(), so the model is filled by the time start()
    // returns.
    update();
}

// The Mac and the search text are set before the picker is shown, so it opens already narrowed to
// that application's windows.
void PickerBridge::showWindows(const std::string& mac, const std::string& app) {
    log("picker: Show Windows for " + app + " on " + mac);
    model_.setSelectedMac(text(mac));
    model_.setQuery(text(app));
    if (shell_.showPicker) shell_.showPicker();
}

// Runs one read at a time. Calls that come during a read only leave a note, so one read with three
// further calls in the meantime makes two reads, not four. The flags have no lock: this must be
// called on the main thread, where the result is handled too.
void PickerBridge::readInputs() {
    if (!shell_.inputs) return;
    if (readingInputs_) {
        inputsAgain_ = true;
        return;
    }
    readingInputs_ = true;
    const QPointer<PickerBridge> bridge(this);
    // The sound server may be slow to answer: the main thread never waits for it. The global
    // pool, because the application waits for its tasks before it ends.
    QThreadPool::globalInstance()->start(handedOff([bridge, read = shell_.inputs] {
        // The worker calls its own copy of the function and leaves the bridge alone, because a
        // QPointer may be tested only on the thread its object lives on.
        auto devices = read();
        postTo(
            QCoreApplication::instance(),
            [bridge, devices = std::move(devices)] {
                // The bridge may have been destroyed while the devices were being read.
                if (!bridge) return;
                std::vector<ui::PickerInput> inputs;
                for (const auto& device : devices) inputs.push_back({text(device.uid), text(device.name)});
                bridge->inputs_ = std::move(inputs);
                // Cleared before the update and the signal, so a slot on inputsRead that asks for
                // another read starts one at once.
                bridge->readingInputs_ = false;
                bridge->update();
                emit bridge->inputsRead();
                // The note is taken back before the new read starts. Left set, it would make the
                // end of each read start another, without end.
                if (std::exchange(bridge->inputsAgain_, false)) bridge->readInputs();
            });
    }));
}

void PickerBridge::schedule() {
    // A burst of changes within one turn of the event loop costs one update.
    if (scheduled_) return;
    scheduled_ = true;
    // With `this` as the context, the timer's call is dropped when the bridge is destroyed first.
    QTimer::singleShot(0, this, [this] {
        // Cleared before update(), so a change that update() itself sets off is scheduled for the
        // next turn instead of being lost.
        scheduled_ = false;
        update();
    });
}

// The signals sent to schedule() serve as a nudge only: update() reads all the values again, so
// their order does not matter. A controller that is gone is passed over.
void PickerBridge::connectSignals() {
    if (auto viewer = viewer_.lock()) {
        // The list has one element type, so signals with the same signature alone fit in it;
        // iconArrived carries an argument and is connected apart.
        for (auto signal : {&ViewerController::macsChanged, &ViewerController::hostsChanged,
                            &ViewerController::problemChanged, &ViewerController::iconsArrivedChanged,
                            &ViewerController::windowListsChanged, &ViewerController::appListsChanged,
                            &ViewerController::hostStatesChanged, &ViewerController::microphoneChoicesChanged,
                            &ViewerController::macSoundsChanged, &ViewerController::dockAppsChanged,
                            &ViewerController::openWindowsChanged, &ViewerController::launchingChanged,
                            &ViewerController::latenciesChanged})
            connect(viewer.get(), signal, this, &PickerBridge::schedule);
        // Only the tiles of the application whose icon arrived draw it again.
        connect(viewer.get(), &ViewerController::iconArrived, this, [this](const QString& bundleID) {
            // The kept icon goes first. If the model were told earlier, a tile asking iconSource
            // at once would be given the old one.
            icons_.erase(bundleID);
            model_.iconChanged(bundleID);
        });
    }
    if (auto host = host_.lock()) {
        for (auto signal : {&HostController::sharingChanged, &HostController::connectedChanged,
                            &HostController::viewersChanged, &HostController::problemChanged,
                            &HostController::stateChanged, &HostController::sharedChanged})
            connect(host.get(), signal, this, &PickerBridge::schedule);
    }
}

// Gathers what macs() needs from the viewer, so that macs() works on plain values and can be
// called without a controller. With no viewer all of it is empty.
PickerBridge::ViewerState PickerBridge::viewerState() const {
    ViewerState state;
    if (auto viewer = viewer_.lock()) {
        state.hosts = viewer->hosts();
        state.macs = viewer->macs();
        state.windowLists = viewer->windowLists();
        state.appLists = viewer->appLists();
        state.hostStates = viewer->hostStates();
        state.microphoneChoices = viewer->microphoneChoices();
        state.macSounds = viewer->macSounds();
        state.latencies = viewer->latencies();
        state.openWindows = viewer->openWindows();
        state.launching = viewer->launching();
        // Asked for under the paired hosts' names and again under the ids seen on the network,
        // because either list may hold a Mac the other lacks. A Mac in both is written twice under
        // one key.
        for (const auto& host : state.hosts) state.lastSounds[host.name] = viewer->lastSound(host.name);
        for (const auto& mac : state.macs) {
            state.lastSounds[mac.id] = viewer->lastSound(mac.id);
            // Silent means that a link exists and does not respond. A Mac without a link is not
            // counted here; presence() judges it by the other values.
            if (const auto link = viewer->link(mac.id); link && !link->responding) state.silent.insert(mac.id);
        }
        state.foundOffline = viewer->foundOffline();
    }
    return state;
}

// Sets the model from the controllers' present state. Without a host the sharing values are reset
// to off and empty; without a viewer the Macs, the launcher entries and the inputs keep what they
// last held.
void PickerBridge::update() {
    const auto host = host_.lock();
    const auto viewer = viewer_.lock();

    // One problem is shown at a time and the first found wins: the shell's, then the host's, then
    // the viewer's. If the host reports A and the viewer B, A is shown, and B appears at the first
    // update after A is cleared.
    std::optional<std::string> problem = shell_.problem ? shell_.problem() : std::nullopt;
    if (!problem && host) problem = host->problem();
    if (!problem && viewer) problem = viewer->problem();
    // Standing, so the last to show: the host reaches only X11 windows in a Wayland session.
    if (!problem && CommandLine::waylandSession(CommandLine::environment())) problem = CommandLine::waylandWarning;
    model_.setProblem(text(problem));
    model_.setUpdateWaiting(updateVersion(shell_.updateWaiting ? shell_.updateWaiting() : std::nullopt));

    model_.setShareAvailable(bool(host));
    model_.setShareThisMac(host && host->sharing());
    model_.setShareStatus(host ? shareStatus(true, host->sharing(), host->connected(), host->viewers().size())
                               : shareStatus(false, false, {}, 0));
    std::vector<ui::SharedWindow> sharedNow;
    if (host) {
        for (const auto& shared : host->shared())
            sharedNow.push_back({QUuid::fromString(text(shared.id.text())), text(shared.app), text(shared.bundleID),
                                 text(shared.viewer), shared.control, shared.megabits, shared.fps});
    }
    // Set without a host as well, so sessions of a host that is gone do not stay listed.
    model_.setSharedNow(std::move(sharedNow));
    // With no host there is nothing to permit, so neither permission is reported as missing.
    model_.setScreenRecordingMissing(host && !host->state().screenRecording);
    model_.setAccessibilityMissing(host && !host->state().accessibility);

    if (viewer) {
        auto list = macs(viewerState());
        // Has to read the list before the next line moves it away.
        logStates(list);
        model_.setMacs(std::move(list));
        // An application stands in the launcher when its copy is stored and pinned.
        std::set<QString> inDock;
        // The key is the host, a slash and the application: host "Studio" and app "notes" give
        // "Studio/notes". A stored copy that is not pinned is left out.
        for (const auto& helper : viewer->dockApps()) {
            if (viewer->dockPinned().contains(helper.helperID))
                inDock.insert(QString::fromStdString(helper.host + "/" + helper.app));
        }
        model_.setInDock(std::move(inDock));
        model_.setInputs(inputs_);
    }
}

// Logs a Mac when it is first listed or its state differs from the last time, so online, online,
// offline gives two lines however often update() runs.
void PickerBridge::logStates(const std::vector<PickerMac>& list) {
    std::map<QString, PickerMac::State> now;
    for (const auto& mac : list) {
        now[mac.id] = mac.state;
        const auto was = shownStates_.find(mac.id);
        if (was != shownStates_.end() && was->second == mac.state) continue;
        const char* word = mac.state == PickerMac::State::online       ? "online"
                           : mac.state == PickerMac::State::connecting ? "connecting"
                                                                        : "offline";
        log("picker: " + mac.id.toStdString() + " shows " + word);
    }
    // Replaces the whole map, which forgets Macs no longer listed. One that comes back is logged
    // again, even in the state it had before.
    shownStates_ = std::move(now);
}

// Lists the paired hosts in their stored order, then the connected Macs that are not among them.
// Paired Studio and Mini with connected Mini and Air give Studio, Mini, Air.
std::vector<PickerMac> PickerBridge::macs(const ViewerState& state) {
    // Every lookup is keyed by the Mac's id: the id the viewer keeps its links, window lists and
    // host states under. A paired host is listed under its name, which is the id the viewer
    // finds it by on the network.
    std::vector<std::string> entries;
    // The linear search keeps the order of insertion and drops a Mac that is both paired and
    // connected.
    auto add = [&](const std::string& id) {
        if (std::find(entries.begin(), entries.end(), id) == entries.end()) entries.push_back(id);
    };
    for (const auto& trusted : state.hosts) add(trusted.name);
    for (const auto& mac : state.macs)
        if (mac.state.is<Mac::Connected>()) add(mac.id);

    std::vector<PickerMac> list;
    for (const auto& id : entries) {
        // `trusted` stays null for a connected Mac that is not paired, and `seen` for a paired
        // host the viewer does not see; the code below must allow for either. Both point into
        // `state`.
        const TrustedHost* trusted = nullptr;
        for (const auto& candidate : state.hosts)
            if (candidate.name == id) {
                trusted = &candidate;
                break;
            }
        const Mac* seen = nullptr;
        for (const auto& candidate : state.macs)
            if (candidate.id == id) {
                seen = &candidate;
                break;
            }
        const HostState* hostState = find(state.hostStates, id);
        // The one rule the windows of this host follow too.
        const auto presence = ViewerController::presence(seen, !state.silent.contains(id), state.foundOffline.contains(id));
        const bool online = presence == ViewerController::Presence::online;

        int accent = 0;
        // A chosen colour wins. Otherwise it is derived from the certificate, so it does not
        // depend on the host's name; a Mac that is not paired has no certificate here and gets its
        // colour from its id.
        if (trusted) accent = trusted->accent ? *trusted->accent : MacAccent::fallback(trusted->certificate);
        else accent = MacAccent::fallback(id);
        PickerMac::State macState = PickerMac::State::offline;
        if (online) macState = PickerMac::State::online;
        else if (presence == ViewerController::Presence::connecting) macState = PickerMac::State::connecting;
        std::optional<double> latency;
        // An infinite or NaN measurement counts as no measurement, so the model gets finite
        // numbers or none.
        if (const double* measured = find(state.latencies, id); measured && std::isfinite(*measured)) latency = *measured;

        std::vector<ui::PickerWindow> windows;
        // Collects the applications that have a window listed; the launchable list below leaves
        // them out.
        std::set<std::string> windowBundles;
        // A window list may still be stored for a Mac that is offline or connecting, and its
        // windows are not to be offered then.
        if (online) {
            const auto* open = find(state.openWindows, id);
            if (const auto* listed = find(state.windowLists, id)) {
                for (const auto& info : *listed) {
                    windowBundles.insert(info.bundleID);
                    windows.push_back({info.id, shown(info.app), text(info.bundleID), shown(info.title),
                                       text(info.display), open && open->count(info.id) > 0, info.isOffStage(),
                                       info.place ? std::optional<QString>(text(std::string(label(*info.place))))
                                                  : std::nullopt});
                }
            }
        }
        // Without a reported host state the chosen values raise no complaint: recording counts as
        // allowed, control as possible, and the Mac as not locked. A warning therefore appears
        // only once a host has reported something to warn of.
        PickerMac mac(text(id), shown(id), accent, macState, latency, std::move(windows),
                      hostState ? hostState->screenRecording : true,
                      hostState ? (!hostState->control || !hostState->accessibility) : false,
                      hostState ? hostState->stageManager : false, hostState ? hostState->locked : false);
        if (hostState) mac.model = shown(hostState->model);
        // A host names itself for the unlock only where it serves VNC.
        mac.canUnlock = hostState && hostState->localName;
        // The flag above also covers missing accessibility, but this reason is given only when the
        // host reports that it does not allow control.
        if (hostState && !hostState->control)
            mac.viewOnlyReason = text(Characters::isolatedLine(id) + " allows this Mac to view its windows, not to use them. That was chosen when "
                                           "the two Macs were paired.");
        // Offers the applications without a listed window. With applications A and B and one
        // window of A, only B can be launched. This relies on windowBundles having been filled
        // above.
        if (online) {
            const auto* launching = find(state.launching, id);
            if (const auto* apps = find(state.appLists, id))
                for (const auto& app : *apps)
                    if (!windowBundles.count(app.bundleID))
                        mac.launchable.push_back(
                            {text(app.bundleID), shown(app.name), launching && launching->count(app.bundleID) > 0});
        }
        // These choices belong to this viewer, so they are filled in whether the Mac is online or
        // not. A missing entry leaves the member at its default.
        if (const auto* choice = find(state.microphoneChoices, id)) mac.microphone = text(*choice);
        if (const auto* sound = find(state.macSounds, id)) mac.sound = *sound;
        if (const auto* last = find(state.lastSounds, id)) mac.lastSound = *last;
        // The host's word alone is not enough: a microphone must also be chosen for this Mac here.
        mac.microphoneInUse = hostState && hostState->microphoneInUse && find(state.microphoneChoices, id);
        list.push_back(std::move(mac));
    }
    return list;
}

// The first case that fits decides: sharing off, then the connected names, then the number of
// paired viewers. With nobody connected, 0 gives "Waiting for a Mac to pair", 1 gives "1 paired
// Mac can open windows" and 3 gives "3 paired Macs can open windows".
QString PickerBridge::shareStatus(bool hostExists, bool sharing, const std::vector<std::string>& connected,
                                  std::size_t pairedViewers) {
    if (!hostExists || !sharing) return QStringLiteral("Other Macs can't open windows here");
    if (!connected.empty()) {
        QStringList names;
        for (const auto& name : connected) names.append(shown(name));
        return QStringLiteral("Connected: ") + names.join(QStringLiteral(", "));
    }
    if (pairedViewers == 0) return QStringLiteral("Waiting for a Mac to pair");
    return QString::number(pairedViewers) + QStringLiteral(" paired ") +
           (pairedViewers == 1 ? QStringLiteral("Mac") : QStringLiteral("Macs")) + QStringLiteral(" can open windows");
}

// Cuts the text at the first space and opening bracket: "1.4 (210)" becomes "1.4". Text without
// one is kept whole, and none stays none.
std::optional<QString> PickerBridge::updateVersion(const std::optional<std::string>& waiting) {
    if (!waiting) return std::nullopt;
    const auto cut = waiting->find(" (");
    return text(cut == std::string::npos ? *waiting : waiting->substr(0, cut));
}

// Asks before forgetting and returns at once; the viewer is told later, if the dialog's forget
// signal comes. Each call builds a dialog with an engine of its own, and the two must be taken
// down together.
void PickerBridge::confirmForget(const QString& mac) {
    auto* engine = new QQmlEngine(this);
    // Set before the component is created, because its bindings may look up `look` while it is
    // being built.
    engine->rootContext()->setContextProperty(QStringLiteral("look"), &look_);
    QQmlComponent component(engine, QUrl(QStringLiteral("qrc:/duvo/ui/ForgetDialog.qml")));
    QObject* dialog = component.createWithInitialProperties({{"mac", mac}});
    if (!dialog) {
        log("picker: the forget confirmation could not be shown: " + component.errorString().toStdString());
        // No dialog exists whose end could take the engine down, so it is deleted here.
        engine->deleteLater();
        return;
    }
    // Makes the chain of ownership bridge, engine, dialog, so a dialog still open goes when the
    // bridge does.
    dialog->setParent(engine);
    // Only "Forget" goes on; Cancel, Escape and closing the window call nothing.
    const QPointer<PickerBridge> bridge(this);
    auto* answer = new detail::ForgetAnswer(
        [bridge, id = mac.toStdString()] {
            if (!bridge) return;
            if (auto viewer = bridge->viewer_.lock()) viewer->forget(id);
        },
        dialog);
    // The dialog is known here only as a QObject, so its signals are connected by name, which
    // needs an object with a matching slot. A misspelt name fails at run time, not when compiling.
    QObject::connect(dialog, SIGNAL(forget()), answer, SLOT(forget()));
    // The dialog goes when it closes, and its engine after it.
    QObject::connect(dialog, SIGNAL(closing(QQuickCloseEvent*)), dialog, SLOT(deleteLater()));
    // Deferred, because destroyed() is emitted while the dialog is still being torn down and its
    // engine must outlast that.
    QObject::connect(dialog, &QObject::destroyed, engine, &QObject::deleteLater);
    // Emitted before the dialog is shown, so a listener can reach it first.
    emit confirmationShown(dialog);
    QMetaObject::invokeMethod(dialog, "show");
}

void PickerBridge::bindCallbacks() {
    // Every callback holds the controllers weakly and does nothing once one is gone.
    auto& model = model_;
    const std::weak_ptr<ViewerController> weakViewer = viewer_;
    const std::weak_ptr<HostController> weakHost = host_;
    const QPointer<PickerBridge> bridge(this);
    model.onOpen = [weakViewer](const QString& mac, const std::vector<std::uint32_t>& windows) {
        if (auto viewer = weakViewer.lock()) viewer->open(windows, mac.toStdString());
    };
    model.onLaunch = [weakViewer](const QString& mac, const QString& bundleID) {
        if (auto viewer = weakViewer.lock()) viewer->launch(bundleID.toStdString(), mac.toStdString());
    };
    model.onSound = [weakViewer](const QString& mac, std::optional<int> volume) {
        if (auto viewer = weakViewer.lock()) viewer->setSound(volume, mac.toStdString());
    };
    model.onToggleSound = [weakViewer](const QString& mac) {
        auto viewer = weakViewer.lock();
        if (!viewer) return;
        const auto id = mac.toStdString();
        // An entry in macSounds means the sound is on, and none turns it off; otherwise the last
        // volume is set again. With a last volume of 40, a Mac that is playing gets none, and the
        // next toggle gives it 40.
        viewer->setSound(viewer->macSounds().contains(id) ? std::nullopt : std::optional(viewer->lastSound(id)), id);
    };
    model.onMicrophone = [weakViewer](const QString& mac, const std::optional<QString>& input) {
        if (auto viewer = weakViewer.lock())
            viewer->setMicrophone(input ? std::optional(input->toStdString()) : std::nullopt, mac.toStdString());
    };
    model.onToggleMicrophone = [weakViewer](const QString& mac) {
        if (auto viewer = weakViewer.lock()) viewer->toggleMicrophone(mac.toStdString());
    };
    model.onColour = [weakViewer](const QString& mac, int accent) {
        if (auto viewer = weakViewer.lock()) viewer->setColour(accent, mac.toStdString());
    };
    // The inputs are read even when the viewer is gone. For the windows this only sends requests;
    // it does not wait for the lists.
    model.onRefresh = [weakViewer, bridge] {
        if (bridge) bridge->readInputs();
        auto viewer = weakViewer.lock();
        if (!viewer) return;
        viewer->refreshDock();
        for (const auto& mac : viewer->macs()) {
            const auto link = viewer->link(mac.id);
            // A link may be there before it is authenticated or has a connection; such a Mac is
            // skipped.
            if (link && link->authenticated && link->connection) link->connection->send(Signal(Signal::ListWindows{}));
        }
    };
    model.onDock = [weakViewer](const QString& mac, const QString& bundleID, const QString& name, bool add) {
        auto viewer = weakViewer.lock();
        if (!viewer) return;
        if (add) {
            viewer->addToDock(bundleID.toStdString(), name.toStdString(), mac.toStdString());
        } else {
            viewer->removeFromDock(bundleID.toStdString(), mac.toStdString());
        }
    };
    model.onRetry = [weakViewer](const QString& mac) {
        if (auto viewer = weakViewer.lock()) viewer->retry(mac.toStdString());
    };
    model.onUnlock = [weakViewer](const QString& mac) {
        if (auto viewer = weakViewer.lock()) viewer->unlock(mac.toStdString());
    };
    // The one action on a Mac that asks first: the viewer is reached through the dialog.
    model.onForget = [bridge](const QString& mac) {
        if (bridge) bridge->confirmForget(mac);
    };
    // The window and application actions the shell carries out, read when the action runs.
    auto shellAction = [bridge](std::function<void()> Shell::*member) {
        // Holds the pointer to the member, not a copy of its function, so a function put into
        // shell_ later is the one that runs. An empty member does nothing.
        return [bridge, member] {
            if (bridge && bridge->shell_.*member) (bridge->shell_.*member)();
        };
    };
    model.onAddMac = shellAction(&Shell::showAddMac);
    model.onShowPicker = shellAction(&Shell::showPicker);
    model.onSettings = shellAction(&Shell::showSettings);
    model.onAbout = shellAction(&Shell::showAbout);
    model.onInstallUpdate = shellAction(&Shell::installUpdate);
    model.onQuit = shellAction(&Shell::quit);
    model.onShare = [weakHost](bool on) {
        // Remembered even when the host side is not running.
        QSettings().setValue("ShareThisMac", on);
        if (auto host = weakHost.lock()) host->setSharing(on);
    };
    model.onStopSharing = [weakHost](const QUuid& session) {
        auto host = weakHost.lock();
        if (!host) return;
        // QUuid writes braces around the text unless told not to. The session came from the id's
        // text in update() and is turned back here; if it does not parse, nothing is stopped.
        if (auto id = Uuid::parse(session.toString(QUuid::WithoutBraces).toStdString())) host->stopSharing(*id);
    };
    model.onOpenSettings = [](bool screenRecording) {
        // X11 lets every client read the screen: there is no Screen Recording to allow.
        if (screenRecording) return;
        // Accessibility here is the AT-SPI bus, switched on for the session.
        DesktopSession::enableAccessibility([](const std::string& failure) {
            if (!failure.empty()) log("picker: turning the accessibility bus on failed: " + failure);
        });
    };
    // The viewer's icons: the local application's, else the one a host sent, else a generic
    // one. Kept per application until one arrives for it, so drawing a tile again is cheap.
    model.iconSource = [bridge](const QString& bundleID) {
        if (!bridge) return viewer::AppIcons::icon(bundleID.toStdString());
        // A first request inserts a null icon, which the next line fills. A generic icon is kept
        // in the same way, until iconArrived erases the entry and the next request asks again.
        auto& kept = bridge->icons_[bundleID];
        if (kept.isNull()) kept = viewer::AppIcons::icon(bundleID.toStdString());
        return kept;
    };
}

}  // namespace duvo
