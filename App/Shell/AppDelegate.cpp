#include "App/Shell/AppDelegate.h"

#include "App/Input/InputBackend.h"
#include "App/Shell/DuvoServices.h"
#include "App/Shell/ViewEngine.h"
#include "App/Shell/Wiring.h"
#include "App/Viewer/AppDock.h"
#include "DuvoUI/Picker/MenuPopoverWindow.h"
#include "DuvoUI/Picker/PickerViews.h"
#include "App/Stage/HostHeadless.h"
#include "DuvoPlatform/Sound/AudioDevices.h"
#include "DuvoPlatform/Sound/MicrophoneInstaller.h"
#include "DuvoPlatform/Input/HeldInputFile.h"
#include "DuvoPlatform/Support/EventLog.h"
#include "DuvoPlatform/Support/MonotonicClock.h"
#include "DuvoPlatform/Updates/Updates.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QEventLoop>
#include <QMessageBox>
#include <QPointer>
#include <QQuickView>
#include <QTimer>

#include <algorithm>
#include <thread>

namespace duvo {

AppDelegate::AppDelegate(std::vector<std::string> arguments, QObject* parent)
    : QObject(parent), arguments_(std::move(arguments)), model_(std::make_unique<AppModel>(arguments_)) {}

AppDelegate::~AppDelegate() {
    // The windows and panels read the models and the models the controllers: views go first.
    windows_.reset();
    popover_.reset();
    settings_.reset();
    hostPanels_.reset();
    picker_.reset();
}

Windows& AppDelegate::windows() {
    if (!windows_) windows_ = std::make_unique<Windows>(*model_);
    return *windows_;
}

void AppDelegate::applicationDidFinishLaunching() {
    terminationSignal_ = std::make_unique<TerminationSignal>();
    terminationSignal_->onTerminate = [this] { terminate(); };
    DuvoServices::markRunning();
    // Keys and buttons a run that ended without quitting held for viewers stay down on the X
    // server until someone lets go of them.
    if (const auto released = HeldInputFile::release(); !released.empty()) EventLog::write("input", released);
    DuvoServices::registerItems();
    // Where no user service manager started the audio driver's process with the sound server,
    // Duvo does; the look at the sound server stays off the main thread.
    std::thread([] { MicrophoneInstaller::startAtLogin(); }).detach();
    if (AppModel::present("--restarted", arguments_)) EventLog::write("app", "started again by the watchdog");
    QTimer::singleShot(0, this, [this] { startUp(); });
}

void AppDelegate::startUp() {
    model_->start([this] {
        if (!terminating_) startedUp();
    });
}

void AppDelegate::startedUp() {
    const auto& viewer = model_->viewer();
    if (AppModel::present(TestControl::option, arguments_)) testControl_ = std::make_unique<TestControl>(*model_);

    windows().showWelcomeIfNew();
    if (AppModel::present("--welcome", arguments_)) windows().showWelcome();

    const QPointer<AppModel> held(model_.get());
    Updates::shared()->isIdle = [held] {
        if (!held || !held->viewer()) return true;
        const auto& macs = held->viewer()->macs();
        return std::none_of(macs.begin(), macs.end(), [&](const Mac& mac) {
            const auto link = held->viewer()->link(mac.id);
            return link && !link->sessions.empty();
        });
    };
    Updates::shared()->start();
    if (AppModel::present("--check-updates", arguments_)) Updates::shared()->checkNow("--check-updates");
    HostHeadless::shared()->start();
    HostHeadless::shared()->changed();

    makeViews();
    windows().setBridgeStarted();
    // Both pairing samples: the viewer's in Add a Mac, which needs the views made first, and
    // the host's panel beside it.
    if (AppModel::present("--pairing-preview", arguments_)) {
        if (viewer) viewer->previewPairing();
        windows().showAddMac();
        if (pairingPanel_) pairingPanel_->showSample();
    }
    icon_ = std::make_unique<MenuBarIcon>();
    icon_->onActivated = [this] { menuBarIconClicked(); };
    icon_->onAbout = [this] {
        closePopover();
        windows().showAbout();
    };
    icon_->onQuit = [this] { terminate(); };
    if (!icon_->show()) {
        // No tray on this desktop: the picker window stands in for the menu-bar item.
        EventLog::write("app", "no tray: the picker window stands in for the menu-bar item");
        picker_->model().setStandsAlone(true);
        connect(&windows(), &Windows::pickerClosed, this, &AppDelegate::pickerClosed);
        windows().showPicker();
        welcomeToFront();
    }
    started_ = true;
    if (std::exchange(pendingActivate_, false)) activate();

    const auto waiting = std::exchange(pendingURLs_, {});
    if (viewer) {
        for (const auto& url : waiting) dock(url);
    }
    if (AppModel::value("--settings", arguments_)) {
        windows().showSettings(Windows::SettingsTab::sharing);
        if (const auto folder = AppModel::value("--settings-shot", arguments_))
            windows().shootSettings(QString::fromStdString(*folder), hostPanels_.get());
    }
    if (AppModel::present("--picker", arguments_)) windows().showPicker();
}

void AppDelegate::makeViews() {
    const auto& host = model_->host();
    const auto& viewer = model_->viewer();
    if (host) {
        pairingPanel_ = std::make_unique<PairingPanelModel>();
        pairingPanel_->follow(host);
        microphonePanel_ = std::make_unique<MicrophonePanelModel>();
        followMicrophoneRequests(host, *microphonePanel_);
        Wiring::require("pairing panel", pairingPanel_->unwired());
        Wiring::require("microphone panel", microphonePanel_->unwired());
        hostPanels_ = std::make_unique<HostPanels>(*pairingPanel_, *microphonePanel_, ViewEngine::shared());
        hostPanels_->watch();
    }
    if (viewer) {
        addMac_ = std::make_unique<AddMacModel>();
        addMac_->follow(viewer);
        Wiring::require("Add a Mac", addMac_->unwired());
        windows().addMacModel = addMac_.get();
    }
    PickerBridge::Shell shell;
    shell.showAddMac = [this] {
        closePopover();
        windows().showAddMac();
    };
    shell.showPicker = [this] {
        closePopover();
        windows().showPicker();
    };
    shell.showSettings = [this] {
        closePopover();
        windows().showSettings(Windows::SettingsTab::sharing);
    };
    shell.showAbout = [this] {
        closePopover();
        windows().showAbout();
    };
    shell.quit = [this] { terminate(); };
    shell.updateWaiting = [] { return Updates::shared()->waiting(); };
    shell.installUpdate = [] { Updates::shared()->installWaiting(); };
    shell.problem = [this] { return model_->problem(); };
    shell.inputs = AudioDevices::inputs;
    const std::weak_ptr<ViewerController> weakViewer = viewer;
    picker_ = std::make_unique<PickerBridge>(host, viewer, std::move(shell));
    picker_->start();
    const QPointer<PickerBridge> bridge(picker_.get());
    Updates::shared()->onWaitingChanged = [bridge] {
        if (bridge) bridge->update();
    };
    const QPointer<Windows> shownWindows(&windows());
    Updates::shared()->onCheckResultChanged = [shownWindows] {
        if (shownWindows) shownWindows->showCheckResult();
    };
    // The grid holds as many columns as the picker window's width snaps to.
    picker_->model().setColumns(windows().pickerColumns());
    connect(&windows(), &Windows::pickerColumnsChanged, picker_.get(),
            [this] { picker_->model().setColumns(windows().pickerColumns()); });
    windows().onWatchWindows = [weakViewer](bool on) {
        if (auto held = weakViewer.lock()) held->watchWindows(on);
    };
    windows().prepareSettings = [this](QQmlEngine& engine) -> QObject* {
        if (!settings_) {
            settings_ = std::make_unique<SettingsBridge>(model_->host(), model_->name());
            Wiring::require("settings", settings_->model().unwired());
            settings_->start();
        }
        settings_->model().installIcons(engine);
        return &settings_->model();
    };
    windows().preparePicker = [this](QQmlEngine& engine) {
        ui::installPickerViews(engine, picker_->model(), picker_->look());
    };
}

// The panel shows the controller's pending request, and its buttons answer it; "Install" only
// where this copy of Duvo can install. An install pressed there that fails shows why.
void AppDelegate::followMicrophoneRequests(const std::shared_ptr<HostController>& host, MicrophonePanelModel& panel) {
    const std::weak_ptr<HostController> weak = host;
    auto installing = std::make_shared<bool>(false);
    panel.onAnswer = [weak, installing](bool install) {
        *installing = install;
        if (auto held = weak.lock()) held->answerMicrophone(install);
    };
    QObject::connect(host.get(), &HostController::microphoneRequestChanged, &panel, [weak, &panel] {
        auto held = weak.lock();
        if (!held) return;
        const auto& request = held->microphoneRequest();
        panel.setRequest(request ? std::optional(MicrophonePanelModel::Request{request->viewer, request->speaker,
                                                                              held->microphoneInstallable()})
                                 : std::nullopt);
    });
    QObject::connect(host.get(), &HostController::microphoneChanged, &panel, [weak, &panel, installing] {
        auto held = weak.lock();
        if (!held || !*installing || held->microphoneBusy()) return;
        *installing = false;
        if (const auto& problem = held->microphoneProblem()) panel.setFailure(*problem);
    });
}

void AppDelegate::menuBarIconClicked() {
    if (!picker_) return;
    if (!popover_) {
        popover_ = std::make_unique<ui::MenuPopoverWindow>(picker_->model(), picker_->look(), ViewEngine::prepare);
        // While the popover shows, the viewer keeps the hosts' window lists fresh.
        connect(&popover_->view(), &QWindow::visibleChanged, this, [this](bool visible) {
            if (visible == popoverWatching_) return;
            popoverWatching_ = visible;
            if (const auto& viewer = model_->viewer()) viewer->watchWindows(visible);
        });
    }
    if (popover_->view().isVisible()) {
        popover_->hide();
        return;
    }
    popover_->show(icon_ ? icon_->geometry() : QRect());
    EventLog::write("app", "menu popover shown");
}

void AppDelegate::closePopover() {
    if (popover_) popover_->hide();
}

void AppDelegate::activate() {
    if (!started_) {
        pendingActivate_ = true;
        return;
    }
    EventLog::write("app", "started again: the picker to the front");
    windows().showPicker();
    welcomeToFront();
}

void AppDelegate::pickerClosed() {
    // Duvo stays: it may be sharing windows with other Macs, which closing a window should not
    // cut off, and starting it again brings the picker back.
    if (std::exchange(toldStillRunning_, true)) return;
    EventLog::write("app", "picker closed without a tray: Duvo keeps running");
    auto message = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.Notifications"),
                                                  QStringLiteral("/org/freedesktop/Notifications"),
                                                  QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("Notify"));
    const QString title = QStringLiteral("Duvo keeps running");
    const QString text = QStringLiteral("Start Duvo again to bring its window back, or choose Quit Duvo there to end it.");
    message << QStringLiteral("Duvo") << uint(0) << QStringLiteral("com.fenwarik.duvo") << title << text << QStringList()
            << QVariantMap() << int(-1);
    // Asked, never waited for. A desktop without a notification server gets the note in a
    // small window of Duvo's own: the person must not be left thinking Duvo ended.
    auto* watcher = new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(message), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [title, text](QDBusPendingCallWatcher* call) {
        call->deleteLater();
        if (!call->isError()) return;
        EventLog::write("app", "no desktop notification (" + call->error().message().toStdString() +
                                   "): the note that Duvo keeps running is shown in a window");
        if (!qobject_cast<QApplication*>(QCoreApplication::instance())) return;
        auto* note = new QMessageBox(QMessageBox::Information, title, text);
        note->setObjectName(QStringLiteral("keepsRunningNote"));
        note->setAttribute(Qt::WA_DeleteOnClose);
        note->show();
    });
}

void AppDelegate::welcomeToFront() {
    auto* welcome = windows().window(Windows::Kind::welcome);
    if (!welcome || !welcome->isVisible()) return;
    // The window manager stacks the picker on top when it maps it, which may come after this
    // raise: the welcome is raised again once the picker is on the screen. (A transient parent
    // would not hold it there: X is told of one only for dialogs, and only when they are shown.)
    auto* picker = windows().window(Windows::Kind::picker);
    if (picker && picker != welcome && !picker->isExposed()) {
        connect(picker, &QQuickWindow::frameSwapped, this, [this] { welcomeToFront(); }, Qt::SingleShotConnection);
    }
    welcome->raise();
    welcome->requestActivate();
}

void AppDelegate::open(const QStringList& urls) {
    if (!started_) {
        pendingURLs_ += urls;
        return;
    }
    if (!model_->viewer()) return;
    for (const auto& url : urls) dock(url);
}

void AppDelegate::dock(const QString& url) {
    const auto text = url.toStdString();
    const auto request = DockApp::parse(text);
    if (!request) return;
    // A refusal names what the URL asked for, never its token: a wrong one may be another
    // copy's right one.
    const auto asked = request->app + " on " + request->host;
    // The copy's token proves the URL, and its record says which Mac it stands for, by the id the
    // viewer keys its links with (the service name or the typed address). That is not the host's
    // own name: a renamed service or a typed address still opens from its copy.
    std::string refusal;
    if (!AppDock::check(text, monotonicSeconds(), &refusal)) {
        EventLog::write("viewer", "dock: refused " + asked + ": " + refusal);
        return;
    }
    const auto& macs = model_->viewer()->macs();
    const auto known = std::find_if(macs.begin(), macs.end(), [&](const Mac& mac) { return mac.id == request->host; });
    if (known != macs.end() && known->state.is<Mac::NotPaired>()) {
        EventLog::write("viewer", "dock: refused " + asked + ": " + request->host + " is not paired");
        return;
    }
    EventLog::write("viewer", "dock: " + asked + " asked for its windows");
    model_->viewer()->openApp(request->app, request->host, false);
}

void AppDelegate::dockQuit(const std::string& sender) {
    if (!started_ || !model_->viewer()) return;
    // Host and application come from the record of the copy whose name the sender owns: any
    // program of this user can send the notice, but only a running copy owns a copy's name.
    const auto copy = AppDock::ownedBy(sender);
    if (!copy) {
        EventLog::write("viewer", "dock: a quit notice from " + sender + " refused: it owns no copy's name");
        return;
    }
    model_->viewer()->copyQuit(*copy);
}

void AppDelegate::terminate() {
    if (terminating_) return;
    terminating_ = true;
    model_->shutdown();
    // The connections' last words ("Duvo quit") still go out before the loop ends.
    QEventLoop loop;
    QTimer::singleShot(300, &loop, &QEventLoop::quit);
    loop.exec();
    QCoreApplication::quit();
}

void AppDelegate::applicationWillTerminate() {
    InputBackend::closeX();
    DuvoServices::markQuit();
}

}  // namespace duvo
