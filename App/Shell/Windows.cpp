/*
 * Makes the application's windows on demand, keeps them by kind and brings the same ones back on
 * later requests. A show call looks its window up, builds it through make() when there is none,
 * and ends in present(), which fits it to the screen and raises it. preparePicker, prepareSettings
 * and addMacModel are used while their window is being made, so they must be set before it is
 * first shown. The event filter handles closing and the first exposure with a frame, while
 * QSettings carries the frames, the sharing height and the welcome flag from one run to the next.
 */
#include "App/Shell/Windows.h"

#include "App/Shell/AppModel.h"
#include "App/Shell/HostPanels.h"
#include "App/Shell/ViewEngine.h"
#include "DuvoKit/Pairing/FirstRun.h"
#include "DuvoPlatform/Support/BundleInfo.h"
#include "DuvoPlatform/Support/EventLog.h"
#include "DuvoPlatform/Updates/Updates.h"

#include <QDir>
#include <QGuiApplication>
#include <QPointer>
#include <QQmlContext>
#include <QQuickItem>
#include <QQuickView>
#include <QScreen>
#include <QSettings>
#include <QTimer>

#include <algorithm>
#include <cmath>

namespace duvo {

namespace {

// Names in QSettings. Renaming one leaves the value saved under the old name unread, so the frame,
// height or welcome flag starts again from its default.
constexpr const char* pickerFrameKey = "DuvoPicker";
constexpr const char* settingsFrameKey = "DuvoSharingSettings";
constexpr const char* sharingHeightKey = "DuvoSettingsSharingHeight";
constexpr const char* welcomeShownKey = "DuvoWelcomeShown";

// The position set is that of the client area, so the title bar isn't counted in the centring;
// fitScreen() later moves a window whose frame would run off the screen.
void centre(QQuickView* view) {
    const auto* screen = view->screen() ? view->screen() : QGuiApplication::primaryScreen();
    if (!screen) return;
    const auto area = screen->availableGeometry();
    view->setPosition(area.center() - QPoint(view->width() / 2, view->height() / 2));
}

// The part of the free area of the window's screen its client area may take: all but the
// frame, once the window manager has framed it.
QRect freeArea(const QQuickView* view) {
    const auto* screen = view->screen() ? view->screen() : QGuiApplication::primaryScreen();
    return screen ? screen->availableGeometry().marginsRemoved(view->frameMargins()) : QRect();
}

// Keeps the whole window, frame and all, on the free area of its screen: at twice the pixels
// per point a window made for a large screen, or a frame remembered from one, would run off it.
void fitScreen(QQuickView* view) {
    const QRect area = freeArea(view);
    if (area.isEmpty()) return;
    // The minimum comes down first, or it would ask for more than the screen has: a minimum height
    // of 420 on a free area 400 tall becomes 400.
    view->setMinimumSize(view->minimumSize().boundedTo(area.size()));
    const QSize size = view->size().boundedTo(area.size());
    if (size != view->size()) view->resize(size);
    // The size is already bounded by the area, so the upper limit never falls below the lower one,
    // which std::clamp requires. On an area from 0 to 1920, a window 520 wide at x 1600 has an
    // upper limit of 1400 and moves there.
    const int x = std::clamp(view->x(), area.left(), area.left() + area.width() - size.width());
    const int y = std::clamp(view->y(), area.top(), area.top() + area.height() - size.height());
    if (x != view->x() || y != view->y()) view->setPosition(x, y);
}

}  // namespace

Windows::Windows(AppModel& model, QObject* parent) : QObject(parent), model_(model) {
    pickerDelegate_.onColumns = [this](int columns) {
        if (columns == columns_) return;
        columns_ = columns;
        emit pickerColumnsChanged();
    };
    // Reached from eventFilter() when the picker gets its close event. Clearing the flag lets the
    // next showPicker() start the watch again.
    pickerDelegate_.onClose = [this] {
        watching_ = false;
        if (onWatchWindows) onWatchWindows(false);
        emit pickerClosed();
    };
}

Windows::~Windows() {
    // The views have no parent, so they are deleted here. The map holds guarded pointers: a view
    // already gone reads as null, and deleting null does nothing.
    for (auto& [kind, view] : windows_) delete view.data();
}

QUrl Windows::content(Kind kind) {
    switch (kind) {
    case Kind::picker:
        return QUrl("qrc:/duvo/ui/PickerView.qml");
    case Kind::settings:
        return QUrl("qrc:/duvo/app/SettingsWindow.qml");
    case Kind::addMac:
        return QUrl("qrc:/duvo/app/AddMacView.qml");
    case Kind::welcome:
        return QUrl("qrc:/duvo/app/WelcomeView.qml");
    case Kind::about:
        return QUrl("qrc:/duvo/app/AboutView.qml");
    }
    return {};
}

QString Windows::aboutVersion(const std::filesystem::path& bundle) {
    const auto info = BundleInfo::read(bundle);
    const auto version = info ? info->string("CFBundleShortVersionString") : std::nullopt;
    const auto build = info ? info->string("CFBundleVersion") : std::nullopt;
    return QStringLiteral("Version %1 (%2)")
        .arg(QString::fromStdString(version.value_or("1.0")), QString::fromStdString(build.value_or("1")));
}

bool Windows::updatesOn(const std::filesystem::path& bundle) {
    const auto info = BundleInfo::read(bundle);
    const auto feed = info ? info->string("SUFeedURL") : std::nullopt;
    return feed && !feed->empty();
}

const char* Windows::title(Kind kind) {
    switch (kind) {
    case Kind::picker:
        return "Windows";
    case Kind::settings:
        return "Sharing";
    case Kind::addMac:
        return "Add a Mac";
    case Kind::welcome:
        return "Welcome to Duvo";
    case Kind::about:
        return "About Duvo";
    }
    return "";
}

QQuickView* Windows::window(Kind kind) const {
    const auto found = windows_.find(kind);
    return found == windows_.end() ? nullptr : found->second.data();
}

// Builds and stores the window of a kind. Context properties, engine set-up and initial properties
// all come before setSource(), because that call loads the QML and evaluates its bindings. A width
// or height of 0 means the size is taken from the root item's implicit size, at least 1 by 1.
QQuickView* Windows::make(Kind kind, int width, int height) {
    auto* view = new QQuickView();
    view->setTitle(title(kind));
    view->setResizeMode(QQuickView::SizeRootObjectToView);
    view->rootContext()->setContextProperty("app", &model_);
    view->rootContext()->setContextProperty("windows", this);
    ViewEngine::prepare(*view->engine());
    if (kind == Kind::picker && preparePicker) preparePicker(*view->engine());
    if (kind == Kind::about) {
        // The feed the application's updater follows: its own bundle's, or the one a program
        // running the composition put in its place.
        const auto updates = Updates::shared();
        view->setInitialProperties({{"version", aboutVersion(BundleInfo::mainBundle())},
                                    {"updatesOn", updatesOn(updates->bundle())},
                                    {"checkResult", QString::fromStdString(updates->checkResult())}});
    }
    if (kind == Kind::addMac) view->setInitialProperties({{"macs", QVariant::fromValue(addMacModel)}});
    if (kind == Kind::settings && prepareSettings)
        view->setInitialProperties({{"model", QVariant::fromValue(prepareSettings(*view->engine()))}});
    view->setSource(content(kind));
    if (kind == Kind::welcome) {
        // There is no root object when the QML failed to load. The signals are declared in QML and
        // have no C++ member to point to, hence the connection by name.
        if (auto* root = view->rootObject()) {
            connect(root, SIGNAL(addMac()), this, SLOT(welcomeAddMac()));
            connect(root, SIGNAL(later()), this, SLOT(welcomeLater()));
        }
    }
    if (kind == Kind::about) {
        if (auto* root = view->rootObject()) connect(root, SIGNAL(checkUpdates()), this, SLOT(checkForUpdates()));
    }
    for (const auto& error : view->errors()) EventLog::write("app", "window content: " + error.toString().toStdString());
    if (width > 0 && height > 0) {
        view->resize(width, height);
    } else if (const auto* root = view->rootObject()) {
        view->resize(std::max(1, int(root->implicitWidth())), std::max(1, int(root->implicitHeight())));
    }
    // Stored even when loading reported errors, so a later request gets this same window and
    // doesn't try the load again.
    windows_[kind] = view;
    return view;
}

QQuickView* Windows::fitted(Kind kind) {
    // A window made earlier is returned as it stands, so showing it again doesn't pull it back to
    // the centre.
    if (auto* view = window(kind)) return view;
    auto* view = make(kind, 0, 0);
    centre(view);
    return view;
}

// Fits, shows and raises a window. The first fit may run before the frame is known; such a window
// goes into unframed_ and eventFilter() fits it again once it is framed. Installing the filter on
// a view that already has it is harmless, as Qt keeps a single entry for it.
void Windows::present(QQuickView* view) {
    fitScreen(view);
    // X11 tells a window's frame only once the window manager has taken it.
    if (view->frameMargins().isNull() && unframed_.insert(view).second) view->installEventFilter(this);
    view->show();
    view->raise();
    view->requestActivate();
}

// Restores a saved frame, or centres the window when there is none, then saves each later move and
// resize. The key is captured as a bare pointer, so it must outlive the view, as the constants
// above do.
void Windows::rememberFrame(QQuickView* view, const char* key) {
    const auto saved = QSettings().value(key).toRect();
    if (saved.isValid()) {
        view->setGeometry(saved);
    } else {
        centre(view);
    }
    const auto save = [view, key] {
        // Changes made while the window is hidden, such as placing it before its first show, are
        // not taken for the person's choice.
        if (view->isVisible()) QSettings().setValue(key, view->geometry());
    };
    connect(view, &QWindow::xChanged, this, save);
    connect(view, &QWindow::yChanged, this, save);
    connect(view, &QWindow::widthChanged, this, save);
    connect(view, &QWindow::heightChanged, this, save);
}

void Windows::showPicker() {
    if (!bridgeStarted_) return;
    auto* view = window(Kind::picker);
    if (!view) {
        view = make(Kind::picker, PickerWindowDelegate::baseWidth, 620);
        view->setMinimumSize(QSize(PickerWindowDelegate::baseWidth, 420));
        // Snaps the width to what the delegate returns. setWidth() raises widthChanged again from
        // inside this handler, and snapping_ stops that second call from snapping once more.
        connect(view, &QWindow::widthChanged, this, [this, view](int width) {
            if (snapping_) return;
            const int snapped = pickerDelegate_.windowWillResize(width);
            if (snapped == width) return;
            snapping_ = true;
            view->setWidth(snapped);
            snapping_ = false;
        });
        view->installEventFilter(this);
        // Comes after the width handler is connected, so a width restored from an earlier run is
        // snapped too.
        rememberFrame(view, pickerFrameKey);
    }
    // The watch is asked for once per opening: showing a picker that is already open, even
    // minimised, doesn't ask again.
    if (!watching_) {
        watching_ = true;
        if (onWatchWindows) onWatchWindows(true);
    }
    present(view);
    EventLog::write("viewer", "picker shown");
}

void Windows::showSettings(std::optional<SettingsTab> tab) {
    auto* view = window(Kind::settings);
    if (!view) {
        const auto stored = QSettings().value(sharingHeightKey);
        bool isNumber = false;
        // A missing or unreadable value leaves isNumber false, and the default of 780 is used.
        const double height = stored.toDouble(&isNumber);
        const int sharingHeight = int(isNumber ? height : defaultSharingHeight);
        view = make(Kind::settings, settingsWidth, sharingHeight);
        // Minimum and maximum share one width, so the person can change only the height, from 420
        // to 2000.
        view->setMinimumSize(QSize(settingsWidth, 420));
        view->setMaximumSize(QSize(settingsWidth, 2000));
        // Read here as well because rememberFrame() doesn't tell whether it found a frame. Without
        // one it has centred the window at the size make() gave it, and no resize is needed.
        const auto saved = QSettings().value(settingsFrameKey).toRect();
        rememberFrame(view, settingsFrameKey);
        // The frame gives the position; the pane's remembered height wins, keeping the top edge.
        if (saved.isValid()) view->resize(settingsWidth, sharingHeight);
        view->installEventFilter(this);
    }
    // One tab so far: the sharing pane is always the one shown.
    (void)tab;
    present(view);
    EventLog::write("app", "Settings shown");
}

void Windows::shootSettings(const QString& folder, HostPanels* panels, std::function<void()> done, int waitMilliseconds) {
    QDir().mkpath(folder);
    showSettings(SettingsTab::sharing);
    // With this object as its context, the timer drops the call if Windows is destroyed first. The
    // panels have no such tie, so the guarded pointer tells after the wait whether they still
    // exist.
    const QPointer<Windows> self(this);
    const QPointer<HostPanels> heldPanels(panels);
    QTimer::singleShot(waitMilliseconds, this, [self, heldPanels, folder, done = std::move(done), waitMilliseconds] {
        auto* settings = self->window(Kind::settings);
        HostPanels::shoot(settings, folder + QStringLiteral("/settings-sharing.png"));
        if (settings) settings->hide();
        // With panels, done is handed on to run after their picture; without them it is called
        // below.
        if (heldPanels) {
            heldPanels->shootMicrophonePanel(folder, waitMilliseconds, done);
            return;
        }
        HostPanels::shoot(nullptr, folder + QStringLiteral("/microphone-panel.png"));
        if (done) done();
    });
}

// Watches without consuming: every event goes on to the base class, so a close still takes its
// normal course.
bool Windows::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::Expose && unframed_.count(watched)) {
        auto* view = qobject_cast<QQuickView*>(watched);
        // An exposure that still reports no frame leaves the view in unframed_, and the next
        // exposure tries again.
        if (view && view->isExposed() && !view->frameMargins().isNull()) {
            unframed_.erase(watched);
            fitScreen(view);
        }
    }
    if (event->type() == QEvent::Close) {
        // A kind not made yet gives null here, which never equals the watched object.
        if (watched == window(Kind::picker)) pickerDelegate_.windowWillClose();
        if (watched == window(Kind::settings)) keepSharingHeight();
    }
    return QObject::eventFilter(watched, event);
}

void Windows::keepSharingHeight() {
    if (const auto* view = window(Kind::settings)) QSettings().setValue(sharingHeightKey, view->height());
}

void Windows::showAddMac() {
    if (!model_.viewer() || !addMacModel) return;
    // Noted before fitted() makes the window, so the height connection below is added once and not
    // on every show.
    const bool made = window(Kind::addMac) != nullptr;
    auto* view = fitted(Kind::addMac);
    if (!made) {
        // The window grows and shrinks with its rows, so the code area never pushes "Codes
        // Match" or the address field out of it; at most as tall as the screen's free area.
        if (auto* root = view->rootObject()) {
            connect(root, &QQuickItem::implicitHeightChanged, view, [view, root] {
                const QRect area = freeArea(view);
                const int most = area.isEmpty() ? int(root->implicitHeight()) : area.height();
                // Rounded up, then held to the free height: 612.4 gives 613 where 900 is free, and
                // 600 where only 600 is.
                view->resize(view->width(), std::clamp(int(std::ceil(root->implicitHeight())), 1, most));
            });
        }
    }
    present(view);
}

void Windows::showWelcomeIfNew() {
    if (!model_.viewer()) return;
    QSettings settings;
    if (!FirstRun::shouldShow(settings.value(welcomeShownKey, false).toBool(), int(model_.viewer()->hosts().size())))
        return;
    // Stored before the window appears, so it isn't offered again even if the process ends while
    // it is open. When shouldShow() says no, nothing is stored and the next call asks again.
    settings.setValue(welcomeShownKey, true);
    showWelcome();
}

void Windows::showWelcome() {
    present(fitted(Kind::welcome));
    EventLog::write("app", "first-run window shown");
}

void Windows::welcomeAddMac() {
    if (auto* view = window(Kind::welcome)) view->close();
    showAddMac();
}

void Windows::welcomeLater() {
    if (auto* view = window(Kind::welcome)) view->close();
}

void Windows::showAbout() {
    present(fitted(Kind::about));
}

// Updates an About window that already exists. When there is none nothing is lost, since make()
// reads the current result when it builds one.
void Windows::showCheckResult() {
    auto* view = window(Kind::about);
    if (auto* root = view ? view->rootObject() : nullptr)
        root->setProperty("checkResult", QString::fromStdString(Updates::shared()->checkResult()));
}

void Windows::checkForUpdates() {
    EventLog::write("updates", "About: Check for Updates");
    Updates::shared()->checkWithWindow();
}

}  // namespace duvo
